#include "platform/json_fast_parse.h"

namespace qv {

// simdjson is not built for Windows here; nlohmann's own parser gives the
// same values, only more slowly on large arrays.
nlohmann::json parse_json_fast(std::string_view text) {
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace qv
