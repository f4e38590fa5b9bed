#pragma once
#include <string>
#include <string_view>

namespace qv {

// Decodes bytes in a legacy charset, named as iconv names it ("ISO-8859-2",
// "KOI8-R", "SHIFT_JIS", ...), to UTF-8. A sequence that is not valid in the
// charset becomes U+FFFD and decoding goes on at its next byte; one cut off
// by the end becomes a last U+FFFD. A charset the system cannot decode is
// read as UTF-8, invalid bytes replaced.
std::string decode_charset(std::string_view bytes, const char* name);

}  // namespace qv
