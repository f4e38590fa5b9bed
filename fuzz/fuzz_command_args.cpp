// The page's call as the bridge reads it: one JSON text, either the whole
// call {"cmd": NAME, "args": {...}} or the arguments object alone. The text
// goes through the call readers of the window shells and qv-bridge, and every
// argument the command table reads, and every key the input brings, through
// all three argument readers; each answer is checked against what the JSON
// value itself holds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_args.h"
#include "app/page_message.h"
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

// A refusal with the fault and the id it should have.
bool refused(const std::expected<qv::PageCall, qv::CallRefusal>& read, qv::CallFault fault, const json& id) {
  return !read.has_value() && read.error().fault == fault && read.error().id == id;
}

// The call as the window shells and qv-bridge read it from the same text.
void check_call_reading(std::string_view input, const json& call) {
  const auto as_text = qv::read_call_text(input);
  const auto posted = qv::read_posted_call(input);
  if (!qv::json_nesting_within(input)) {
    QV_FUZZ_CHECK(refused(as_text, qv::CallFault::TooDeep, nullptr));
    QV_FUZZ_CHECK(refused(posted, qv::CallFault::TooDeep, nullptr));
    return;
  }
  if (!call.is_object()) {
    QV_FUZZ_CHECK(refused(as_text, qv::CallFault::NotAnObject, nullptr));
    QV_FUZZ_CHECK(refused(posted, qv::CallFault::NotAnObject, nullptr));
    return;
  }
  const json* id = member(call, "id");
  const json expected_id = id ? *id : json(nullptr);
  const json* cmd = member(call, "cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    QV_FUZZ_CHECK(refused(as_text, qv::CallFault::NoCommand, expected_id));
    QV_FUZZ_CHECK(refused(posted, qv::CallFault::NoCommand, expected_id));
    return;
  }
  const json* args = member(call, "args");
  const json expected_args = args ? *args : json::object();
  const json* key = member(call, "key");
  QV_FUZZ_CHECK(as_text.has_value());
  QV_FUZZ_CHECK(as_text->id == expected_id && as_text->cmd == cmd->get<std::string>());
  QV_FUZZ_CHECK(as_text->args == expected_args);
  QV_FUZZ_CHECK(as_text->key.has_value() == (key != nullptr && key->is_string()));
  if (as_text->key) QV_FUZZ_CHECK(*as_text->key == key->get<std::string>() && qv::carries_key(*as_text, *as_text->key));

  // Posted, the byte lists in "bytes" go into the arguments, or refuse it.
  const json* bytes = member(call, "bytes");
  if (bytes == nullptr) {
    QV_FUZZ_CHECK(posted.has_value() && posted->args == expected_args && posted->id == expected_id);
    return;
  }
  bool lists = bytes->is_object() && expected_args.is_object();
  if (lists) {
    for (const auto& text : *bytes) lists = lists && text.is_string() && qv::bytes_of_text(text.get<std::string>());
  }
  if (!lists) {
    QV_FUZZ_CHECK(refused(posted, qv::CallFault::BadByteLists, expected_id));
    return;
  }
  QV_FUZZ_CHECK(posted.has_value() && posted->id == expected_id && posted->cmd == as_text->cmd);
  for (auto it = posted->args.begin(); it != posted->args.end(); ++it) {
    if (const json* text = member(*bytes, it.key())) {
      const auto decoded = qv::bytes_of_text(text->get<std::string>());
      QV_FUZZ_CHECK(it->is_binary() && std::vector<std::uint8_t>(it->get_binary()) == *decoded);
    } else {
      const json* sent = member(expected_args, it.key());
      QV_FUZZ_CHECK(sent != nullptr && *it == *sent);
    }
  }
  QV_FUZZ_CHECK(posted->args.size() >= expected_args.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view input = qv_fuzz::as_text(data, size);
  const json call = qv::parse_outside_json(input);
  check_call_reading(input, call);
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
