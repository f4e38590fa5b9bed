/*
 * Decodes %XX escapes into the byte they name and copies every other character unchanged; '+'
 * stays '+'.
 */
#include "percent_decode.hpp"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::expected<std::string, std::string> percent_decode(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out += segment[i];
            continue;
        }
        // Two characters must follow '%': for "ab%4", i is 2 and size 4, so 2 + 2 >= 4 fails.
        if (i + 2 >= segment.size())
            return std::unexpected("malformed percent-escape in path");
        const int hi = hex_value(segment[i + 1]);
        const int lo = hex_value(segment[i + 2]);
        if (hi < 0 || lo < 0) return std::unexpected("malformed percent-escape in path");
        // Any byte can result, NUL included.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}
