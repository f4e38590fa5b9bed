#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// What a request must pass before anything is sent.

// Bytes a URL may not carry raw (controls, blanks, non-ASCII, quotes, angle
// brackets, back quotes, braces) percent-encoded, as URL parsers do.
std::string normalize_url(std::string_view url);

// Why a URL cannot be used, or none: only absolute http(s) URLs with a host.
std::optional<std::string> url_problem(std::string_view url);

// Header names and values may hold visible characters, blanks and tabs only.
bool header_value_allowed(std::string_view v);

}  // namespace qv
