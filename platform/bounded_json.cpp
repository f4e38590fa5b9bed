/*
 * Scans bracket depth before parsing text from outside, so deeply nested input is turned away
 * before the parser sees it; anything that passes is parsed in full.
 */
#include "platform/bounded_json.h"

#include "platform/json_fast_parse.h"

namespace qv {

bool json_nesting_within(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash skips the next byte, so an escaped quote does not end the string; a trailing
      // backslash steps past the end and the loop stops.
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

nlohmann::json parse_outside_json(std::string_view text) {
  // The discarded value is what nlohmann's own parse gives for bad text, so callers test for one
  // result.
  if (!json_nesting_within(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return parse_json_fast(text);
}

}  // namespace qv
