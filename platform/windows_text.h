#pragma once
// Text at the edge of the Windows API, which speaks UTF-16. For the
// *_windows.cpp files only.
#include <expected>
#include <string>
#include <string_view>

namespace qv {

// UTF-8 to UTF-16. Invalid UTF-8 or a NUL inside is refused: the text names
// a file or goes on a command line, where a replaced character would
// silently mean something else.
std::expected<std::wstring, std::string> widen(std::string_view utf8);

// UTF-16 from Windows to UTF-8; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's own message for a Windows error code, in UTF-8, without the
// line break it ends with; "error N" when the system has no text for it.
std::string system_message(unsigned long code);

}  // namespace qv
