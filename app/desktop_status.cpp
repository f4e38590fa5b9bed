/*
 * Reads the `ui_status` command's arguments into a DesktopStatus and keeps process-wide state
 * under one mutex: the last reported status and an optional sink. report_desktop_status stores the
 * status first and then calls the sink with the lock released.
 */
#include "app/desktop_status.h"

#include <array>
#include <mutex>
#include <utility>

#include "app/command_args.h"
#include "platform/utf8.h"

namespace qv {
namespace {

constexpr std::string_view kCommand = "ui_status";
// This is the cap, in characters, on how much of an unknown state is quoted back.
constexpr size_t kStateQuotedChars = 40;

// One table serves both parsing and naming, so the page's strings and connection_shown_name always
// agree.
constexpr std::array<std::pair<std::string_view, ConnectionShown>, 4> kStates = {{
    {"unprotected", ConnectionShown::Unprotected},
    {"connecting", ConnectionShown::Connecting},
    {"protected", ConnectionShown::Protected},
    {"disconnecting", ConnectionShown::Disconnecting},
}};

std::mutex g_mu;
DesktopStatusSink g_sink;
DesktopStatus g_last;

}  // namespace

const char* connection_shown_name(ConnectionShown s) {
  for (const auto& [name, value] : kStates) {
    // The names are string literals, so data() gives text that ends with a NUL.
    if (value == s) return name.data();
  }
  // Only a value outside the four states reaches this line.
  return "unprotected";
}

std::expected<DesktopStatus, std::string> read_desktop_status(const nlohmann::json& args) {
  DesktopStatus out;
  auto state = read_text(args, kCommand, "state");
  if (!state) return std::unexpected(state.error());
  bool known = false;
  // The match is exact and case-sensitive, so "Protected" is refused.
  for (const auto& [name, value] : kStates) {
    if (*state == name) {
      out.state = value;
      known = true;
    }
  }
  if (!known) {
    // Quoted in part: the error goes back whole, and a state of megabytes
    // must not come back as one.
    const std::string shown = utf8_prefix(*state, kStateQuotedChars);
    return std::unexpected("invalid args `state` for command `ui_status`: unknown state \"" + shown +
                           (shown.size() < state->size() ? "\u2026" : "") +
                           "\" (one of unprotected, connecting, protected, disconnecting)");
  }
  for (auto [key, field] : {std::pair{"location", &out.location}, {"target", &out.target}}) {
    auto text = read_optional_text(args, kCommand, key);
    if (!text) return std::unexpected(text.error());
    *field = text->value_or("");
    // The desktop's C interfaces would end the name at the first NUL.
    if (field->find('\0') != std::string::npos) {
      return std::unexpected("invalid args `" + std::string(key) + "` for command `ui_status`: contains a NUL character");
    }
  }
  for (auto [key, field] : {std::pair{"signedIn", &out.signed_in}, {"dropped", &out.dropped}}) {
    auto flag = read_optional_bool(args, kCommand, key);
    if (!flag) return std::unexpected(flag.error());
    *field = *flag;
  }
  return out;
}

void set_desktop_status_sink(DesktopStatusSink sink) {
  std::lock_guard lock(g_mu);
  g_sink = std::move(sink);
}

void report_desktop_status(const DesktopStatus& status) {
  DesktopStatusSink sink;
  {
    std::lock_guard lock(g_mu);
    g_last = status;
    // The sink is copied under the lock and called after the lock is released. Because std::mutex
    // is not recursive, a sink that called last_desktop_status or set_desktop_status_sink while
    // the lock was held would deadlock. g_last is already updated at that point, so it returns
    // this status.
    sink = g_sink;
  }
  if (sink) sink(status);
}

DesktopStatus last_desktop_status() {
  std::lock_guard lock(g_mu);
  return g_last;
}

}  // namespace qv
