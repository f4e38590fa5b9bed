#pragma once
#include <string>
#include <string_view>

namespace qv {

// Unicode White_Space characters (ASCII blanks, NEL, NBSP, the U+2000 block,
// line/paragraph separators, ...) at both ends of valid UTF-8 text removed.
std::string_view trim_unicode_space(std::string_view text);

// Text split at every run of Unicode white space, empty pieces dropped, and
// joined again with single blanks.
std::string fold_unicode_space(std::string_view text);

}  // namespace qv
