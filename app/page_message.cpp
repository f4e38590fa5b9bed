/*
 * Turns a message from the page into a PageCall, or into a refusal that names the fault and, where
 * it can, the message's id. Nesting depth is checked on the text before parsing. "cmd" must be
 * text, while "id", "key" and "args" are optional. Byte lists sent as text, one character per
 * byte, are decoded into binary JSON values under their argument names. read_posted_call takes
 * these lists from the message's own "bytes" member, while read_call_text receives them from the
 * caller.
 */
#include "app/page_message.h"

#include <utility>

#include "platform/bounded_json.h"
#include "platform/json_fast_parse.h"

namespace qv {
namespace {

using nlohmann::json;

// The byte lists back into the arguments under their own names, so a command
// sees exactly the list the page passed. False when any is not a byte list.
bool restore_byte_lists(const ByteListsBeside& beside, json& args) {
  // An empty list with object arguments passes. Each decoded list replaces any argument of the
  // same name.
  if (!beside.readable || !args.is_object()) return false;
  for (const ByteListText& list : beside.lists) {
    auto bytes = bytes_of_text(list.text);
    if (!bytes) return false;
    args[list.name] = json::binary(std::move(*bytes));
  }
  return true;
}

// The "bytes" member of a posted message as the lists it names.
ByteListsBeside byte_lists_in(const json& bytes) {
  ByteListsBeside beside;
  if (!bytes.is_object()) {
    beside.readable = false;
    return beside;
  }
  for (auto it = bytes.begin(); it != bytes.end(); ++it) {
    if (!it->is_string()) {
      // One entry that is not text marks the whole set unreadable, and restore_byte_lists then
      // refuses the call.
      beside.readable = false;
      break;
    }
    beside.lists.push_back({it.key(), it->get<std::string>()});
  }
  return beside;
}

}  // namespace

std::expected<PageCall, CallRefusal> read_call_value(json message, const ByteListsBeside* beside) {
  if (!message.is_object()) return std::unexpected(CallRefusal{CallFault::NotAnObject, nullptr});
  PageCall call;
  // The id is taken before the command is checked, so a NoCommand refusal can still name the call.
  if (auto id = message.find("id"); id != message.end()) call.id = std::move(*id);
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return std::unexpected(CallRefusal{CallFault::NoCommand, std::move(call.id)});
  }
  call.cmd = std::move(cmd->get_ref<std::string&>());
  // A key that is not text is ignored, and carries_key then returns false.
  if (auto key = message.find("key"); key != message.end() && key->is_string()) {
    call.key = std::move(key->get_ref<std::string&>());
  }
  auto args = message.find("args");
  // Present arguments of any type are kept, including null. Only their absence gives an empty
  // object.
  call.args = args != message.end() ? std::move(*args) : json::object();
  if (beside && !restore_byte_lists(*beside, call.args)) {
    return std::unexpected(CallRefusal{CallFault::BadByteLists, std::move(call.id)});
  }
  return call;
}

std::expected<PageCall, CallRefusal> read_call_text(std::string_view text, const ByteListsBeside* beside) {
  // Before the parse: a value nested deeply enough overflows the stack of
  // whatever later copies or writes it.
  if (!json_nesting_within(text)) return std::unexpected(CallRefusal{CallFault::TooDeep, nullptr});
  return read_call_value(parse_json_fast(text), beside);
}

std::expected<PageCall, CallRefusal> read_posted_call(std::string_view text) {
  if (!json_nesting_within(text)) return std::unexpected(CallRefusal{CallFault::TooDeep, nullptr});
  json message = parse_json_fast(text);
  // Without "bytes" there is nothing to restore, so arguments that are not an object pass here.
  if (!message.is_object() || !message.contains("bytes")) return read_call_value(std::move(message));
  const ByteListsBeside beside = byte_lists_in(message["bytes"]);
  message.erase("bytes");
  return read_call_value(std::move(message), &beside);
}

std::optional<std::vector<std::uint8_t>> bytes_of_text(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<std::uint8_t>(utf8[i + 1]) & 0xC0) == 0x80) {
      // The value is (c & 3) << 6 | (next & 0x3F): C3 BF gives 0xFF and C2 80 gives 0x80. Any
      // other byte of 0x80 or above, or a lead byte without its continuation, gives nothing.
      out.push_back(static_cast<std::uint8_t>(((c & 0x03) << 6) | (static_cast<std::uint8_t>(utf8[++i]) & 0x3F)));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool carries_key(const PageCall& call, std::string_view key) { return call.key && *call.key == key; }

}  // namespace qv
