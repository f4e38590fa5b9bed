#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

namespace qv {

// Parses JSON as nlohmann::json::parse(text, nullptr, false) does, to the
// same value (a discarded one for text that is not JSON). On Linux it reads
// objects and arrays with simdjson: an avatar the page sends as one number
// per byte parses in milliseconds rather than a tenth of a second. Whatever
// simdjson will not read is handed to nlohmann, so the two never disagree.
// The Windows build parses with nlohmann alone. Never throws. Check the
// nesting first (bounded_json.h) for text from outside.
nlohmann::json parse_json_fast(std::string_view text);

}  // namespace qv
