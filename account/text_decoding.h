#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Decodes a downloaded body to UTF-8 text. A byte-order mark at the start
// (UTF-8, UTF-16LE, UTF-16BE) decides the encoding and is dropped; otherwise
// the named charset is used, and UTF-8 when none is named or the name is not
// one we know. Bytes that do not decode become U+FFFD.
std::string decode_text(std::string_view bytes, const std::optional<std::string>& charset);

}  // namespace qv
