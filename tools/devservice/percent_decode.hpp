#pragma once
// Strict percent-decoding of one path segment: "%2F" gives "/", a malformed
// escape is an error rather than being passed through.
#include <expected>
#include <string>
#include <string_view>

std::expected<std::string, std::string> percent_decode(std::string_view segment);
