// The page's call as the bridge reads it: one JSON text, either the whole
// call {"cmd": NAME, "args": {...}} or the arguments object alone. Every
// argument the command table reads, and every key the input brings, goes
// through all three readers; each answer is checked against what the JSON
// value itself holds.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/command_args.h"
#include "fuzz/fuzz_check.h"
#include "platform/bounded_json.h"

namespace {

using nlohmann::json;

// The commands' reads, as the command table makes them.
struct Read {
  std::string_view cmd;
  std::string_view key;
};
constexpr Read kTableReads[] = {
    {"api_login", "apiBase"},       {"api_login", "username"},          {"api_login", "password"},
    {"api_set_name", "displayName"}, {"api_set_avatar", "avatar"},      {"api_upload_avatar", "data"},
    {"api_create_profile", "name"}, {"api_create_profile", "session"}, {"api_delete_profile", "name"},
    {"api_profile_status", "name"}, {"api_connect", "city"},           {"api_connect", "kind"},
    {"vpn_connect", "name"},
};

std::string rejection_start(std::string_view cmd, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: ";
}

std::string missing_text(std::string_view cmd, std::string_view key) {
  return rejection_start(cmd, key) + "command " + std::string(cmd) + " missing required key " + std::string(key);
}

const json* member(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (it.key() == key) return &it.value();
  }
  return nullptr;
}

// Whether `v` is an integer a byte can hold, read as the page's numbers are.
bool is_byte_value(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 255;
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    return n >= 0 && n <= 255;
  }
  return false;
}

void check_reads(const json& args, std::string_view cmd, std::string_view key) {
  const json* m = member(args, key);
  const std::string start = rejection_start(cmd, key);

  auto text = qv::read_text(args, cmd, key);
  if (m != nullptr && m->is_string()) {
    QV_FUZZ_CHECK(text.has_value());
    QV_FUZZ_CHECK(*text == m->get<std::string>());
  } else {
    QV_FUZZ_CHECK(!text.has_value());
    QV_FUZZ_CHECK(text.error().starts_with(start));
    if (m == nullptr) QV_FUZZ_CHECK(text.error() == missing_text(cmd, key));
  }

  auto optional = qv::read_optional_text(args, cmd, key);
  if (m == nullptr || m->is_null()) {
    QV_FUZZ_CHECK(optional.has_value() && !optional->has_value());
  } else if (m->is_string()) {
    QV_FUZZ_CHECK(optional.has_value() && optional->has_value());
    QV_FUZZ_CHECK(**optional == m->get<std::string>());
  } else {
    QV_FUZZ_CHECK(!optional.has_value());
    QV_FUZZ_CHECK(optional.error().starts_with(start));
  }

  auto bytes = qv::read_byte_list(args, cmd, key);
  bool all_bytes = m != nullptr && m->is_array();
  if (all_bytes) {
    for (const auto& e : *m) all_bytes = all_bytes && is_byte_value(e);
  }
  if (all_bytes) {
    QV_FUZZ_CHECK(bytes.has_value());
    QV_FUZZ_CHECK(bytes->size() == m->size());
    for (size_t i = 0; i < m->size(); ++i) {
      QV_FUZZ_CHECK((*bytes)[i] == (*m)[i].get<std::int64_t>());
    }
  } else {
    QV_FUZZ_CHECK(!bytes.has_value());
    QV_FUZZ_CHECK(bytes.error().starts_with(start));
    if (m == nullptr) QV_FUZZ_CHECK(bytes.error() == missing_text(cmd, key));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view input = qv_fuzz::as_text(data, size);
  const json call = qv::parse_outside_json(input);
  // The fast reader (simdjson) and nlohmann's own must agree on every text.
  if (qv::json_nesting_within(input)) {
    const json reference = json::parse(input, nullptr, false);
    QV_FUZZ_CHECK(call.is_discarded() == reference.is_discarded());
    if (!reference.is_discarded()) QV_FUZZ_CHECK(call == reference && call.dump() == reference.dump());
  }
  if (call.is_discarded()) return 0;
  // The bound is what keeps later copies and comparisons off the stack's edge.
  QV_FUZZ_CHECK(qv_fuzz::nesting_depth(call) <= qv::kMaxJsonNesting);

  const json* args = &call;
  std::string cmd_from_call;
  if (const json* a = member(call, "args")) {
    args = a;
    if (const json* c = member(call, "cmd"); c != nullptr && c->is_string()) cmd_from_call = c->get<std::string>();
  }

  for (const Read& r : kTableReads) {
    check_reads(*args, r.cmd, r.key);
    if (!cmd_from_call.empty()) check_reads(*args, cmd_from_call, r.key);
  }
  if (args->is_object()) {
    size_t n = 0;
    for (auto it = args->begin(); it != args->end() && n < 64; ++it, ++n) {
      check_reads(*args, cmd_from_call.empty() ? std::string_view("api_login") : cmd_from_call, it.key());
    }
  }
  return 0;
}
