#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace qv {

// How deep JSON from outside may nest. Copying, comparing and writing a value
// recurse once per level, so a value nested a hundred thousand levels deep
// would overflow a thread's stack long after it parsed; nothing we are sent
// needs more than a handful of levels.
inline constexpr size_t kMaxJsonNesting = 256;

// Whether no array or object in `text` nests deeper than `max_depth` (text in
// strings does not count). Only looks at brackets; the parser judges the rest.
bool json_nesting_within(std::string_view text, size_t max_depth = kMaxJsonNesting);

// Parses JSON from outside: a discarded value when it is not JSON or nests
// deeper than kMaxJsonNesting. Never throws.
nlohmann::json parse_outside_json(std::string_view text);

}  // namespace qv
