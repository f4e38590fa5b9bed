/*
 * Draws bytes from OpenSSL's random generator and turns them into lower-case hex, passing a
 * generator failure up as an error string.
 */
#include "random_bytes.hpp"

#include <openssl/rand.h>

std::expected<std::vector<unsigned char>, std::string> random_bytes(std::size_t count) {
    std::vector<unsigned char> out(count);
    // A count of zero never calls RAND_bytes and gives an empty vector, so random_hex(0) gives an
    // empty string.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        return std::unexpected("random generator failed");
    return out;
}

std::expected<std::string, std::string> random_hex(std::size_t count) {
    auto bytes = random_bytes(count);
    if (!bytes) return std::unexpected(bytes.error());
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (unsigned char b : *bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
