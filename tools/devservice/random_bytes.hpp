#pragma once
// Cryptographically strong random values (tokens, upload names, keys).
#include <expected>
#include <string>
#include <vector>

std::expected<std::vector<unsigned char>, std::string> random_bytes(std::size_t count);
// count random bytes as lower-case hex (2 * count characters).
std::expected<std::string, std::string> random_hex(std::size_t count);
