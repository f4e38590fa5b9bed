#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every invalid sequence (each maximal
// invalid subpart) with U+FFFD, as browsers and most runtimes do.
std::string utf8_lossy(std::string_view bytes);

// The first `max_chars` characters of valid UTF-8 text, never cutting one in half.
std::string utf8_prefix(std::string_view text, size_t max_chars);

}  // namespace qv
