#include "platform/json_fast_parse.h"

#include <simdjson.h>

#include <cstdint>

namespace qv {
namespace {

using nlohmann::json;

// simdjson refuses what nlohmann refuses (control characters in strings,
// lone surrogates, bad UTF-8, trailing text) and more (numbers beyond 64
// bits or beyond a double): anything it refuses goes to nlohmann, which
// either reads it or says what is wrong.
bool convert(simdjson::dom::element element, json& out) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY: {
      const simdjson::dom::array array = element.get_array().value_unsafe();
      out = json::array();
      auto& items = out.get_ref<json::array_t&>();
      items.reserve(array.size());
      for (const simdjson::dom::element item : array) {
        items.emplace_back();
        if (!convert(item, items.back())) return false;
      }
      return true;
    }
    case element_type::OBJECT: {
      const simdjson::dom::object object = element.get_object().value_unsafe();
      out = json::object();
      auto& fields = out.get_ref<json::object_t&>();
      for (const auto field : object) {
        // A repeated key: the last one counts, as in nlohmann.
        if (!convert(field.value, fields[std::string(field.key)])) return false;
      }
      return true;
    }
    case element_type::INT64: {
      // nlohmann keeps a number without a sign unsigned.
      const std::int64_t v = element.get_int64().value_unsafe();
      if (v >= 0) {
        out = static_cast<json::number_unsigned_t>(v);
      } else {
        out = static_cast<json::number_integer_t>(v);
      }
      return true;
    }
    case element_type::UINT64:
      out = static_cast<json::number_unsigned_t>(element.get_uint64().value_unsafe());
      return true;
    case element_type::DOUBLE:
      out = static_cast<json::number_float_t>(element.get_double().value_unsafe());
      return true;
    case element_type::STRING:
      out = std::string(element.get_string().value_unsafe());
      return true;
    case element_type::BOOL:
      out = element.get_bool().value_unsafe();
      return true;
    case element_type::NULL_VALUE:
      out = nullptr;
      return true;
  }
  return false;
}

}  // namespace

nlohmann::json parse_json_fast(std::string_view text) {
  // A lone value is small and nlohmann reads it as fast.
  const auto start = text.find_first_not_of(" \t\n\r");
  if (start != std::string_view::npos && (text[start] == '{' || text[start] == '[')) {
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element root;
    json value;
    if (parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true).get(root) == simdjson::SUCCESS &&
        convert(root, value)) {
      return value;
    }
  }
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace qv
