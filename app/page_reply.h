#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "app/command_bridge.h"
#include "app/page_message.h"

namespace qv {

// What the page's promise gets for a call, as JSON text: {"ok":VALUE} or
// {"err":TEXT}. The page's invoke turns "err" into a rejection with the bare
// text; a native rejection would reach the page as an Error object instead.
// Text that is not UTF-8 is written with U+FFFD in its place.
std::string reply_envelope(const CommandResult& result);

// The same led by the call's id, {"id":ID,"ok":VALUE} or {"id":ID,"err":TEXT},
// for a channel that matches replies to calls itself (and for qv-bridge's
// lines, which are these).
std::string reply_envelope(const nlohmann::json& id, const CommandResult& result);

// The rejection a window shell answers a refused message with. Only a message
// too deep is told why: every other refusal is of something not sent by the
// page's own invoke, which learns nothing from a reason.
std::string refusal_text(CallFault fault);

// The log line for the same refusal.
std::string refusal_log_line(CallFault fault);

}  // namespace qv
