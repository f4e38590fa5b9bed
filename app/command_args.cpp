/*
 * Reads typed values from a command's JSON arguments and returns either the value or a complete
 * rejection message. Each reader looks the key up through member, which treats arguments that are
 * not an object like arguments without the key. It then checks the JSON type and, for byte lists,
 * the range of each element. Every message is built by rejection, with missing or type_mismatch
 * giving the detail, e.g. "invalid args `k` for command `c`: type must be string, but is number".
 */
#include "app/command_args.h"

namespace qv {
namespace {

std::string rejection(std::string_view cmd, std::string_view key, std::string_view detail) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += cmd;
  s += "`: ";
  s += detail;
  return s;
}

// The key appears twice, in the prefix and in the detail: "...: command c missing required key k".
std::string missing(std::string_view cmd, std::string_view key) {
  return rejection(cmd, key, "command " + std::string(cmd) + " missing required key " + std::string(key));
}

// The JSON reader's wording for a type mismatch. A byte list the shell got
// in one piece (binary) was sent as an array, and is called one.
std::string type_mismatch(std::string_view expected, const nlohmann::json& got) {
  return "type must be " + std::string(expected) + ", but is " + (got.is_binary() ? "array" : got.type_name());
}

const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::expected<std::string, std::string> read_text(const nlohmann::json& args, std::string_view cmd,
                                                  std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr) return std::unexpected(missing(cmd, key));
  if (!v->is_string()) return std::unexpected(rejection(cmd, key, type_mismatch("string", *v)));
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const nlohmann::json& args,
                                                                          std::string_view cmd,
                                                                          std::string_view key) {
  const auto* v = member(args, key);
  // A null counts as absent, so the page may send null or leave the key out; only a present value
  // that is not a string is an error.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(rejection(cmd, key, type_mismatch("string", *v)));
  return std::optional<std::string>{v->get<std::string>()};
}

std::expected<bool, std::string> read_optional_bool(const nlohmann::json& args, std::string_view cmd,
                                                    std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr || v->is_null()) return false;
  if (!v->is_boolean()) return std::unexpected(rejection(cmd, key, type_mismatch("boolean", *v)));
  return v->get<bool>();
}

std::expected<std::vector<std::uint8_t>, std::string> read_byte_list(const nlohmann::json& args,
                                                                     std::string_view cmd,
                                                                     std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr) return std::unexpected(missing(cmd, key));
  // Already bytes: the shell checked every value on the page's side.
  if (v->is_binary()) return std::vector<std::uint8_t>(v->get_binary().begin(), v->get_binary().end());
  if (!v->is_array()) return std::unexpected(rejection(cmd, key, type_mismatch("array", *v)));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(v->size());
  for (const auto& e : *v) {
    // Each integer is checked in its own signedness. An unsigned value is compared as uint64, so a
    // huge one is refused rather than cut to a byte. A signed one must lie in 0..255, so -1 and
    // 256 are both refused.
    if (e.is_number_unsigned() || e.is_number_integer()) {
      const auto n = e.get<std::int64_t>();
      if (e.is_number_unsigned() ? e.get<std::uint64_t>() > 255 : (n < 0 || n > 255)) {
        return std::unexpected(rejection(cmd, key, "value " + e.dump() + " is out of range for a byte (0 to 255)"));
      }
      bytes.push_back(static_cast<std::uint8_t>(n));
    } else if (e.is_number_float()) {
      return std::unexpected(rejection(cmd, key, "value " + e.dump() + " is not an integer byte (0 to 255)"));
    } else {
      return std::unexpected(rejection(cmd, key, type_mismatch("number", e)));
    }
  }
  return bytes;
}

}  // namespace qv
