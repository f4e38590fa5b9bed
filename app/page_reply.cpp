#include "app/page_reply.h"

#include "platform/bounded_json.h"

namespace qv {
namespace {

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Written piece by piece, which is the text nlohmann writes for the whole
// object with "id" first, without copying a large result into one.
std::string envelope(const nlohmann::json* id, const CommandResult& result) {
  std::string text = "{";
  if (id) text += "\"id\":" + json_text(*id) + ",";
  text += result ? "\"ok\":" + json_text(*result) : "\"err\":" + json_text(result.error());
  text += "}";
  return text;
}

}  // namespace

std::string reply_envelope(const CommandResult& result) { return envelope(nullptr, result); }

std::string reply_envelope(const nlohmann::json& id, const CommandResult& result) { return envelope(&id, result); }

std::string refusal_text(CallFault fault) {
  return fault == CallFault::TooDeep ? "refused: the message nests too deeply" : "refused";
}

std::string refusal_log_line(CallFault fault) {
  if (fault == CallFault::TooDeep) {
    return "bridge: refused a message nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
  }
  return "bridge: refused a message that did not come from the app's page";
}

}  // namespace qv
