/*
 * Maps command names to handlers that read their JSON arguments, call the account, location or
 * tunnel functions, and turn the results into a JSON value or an error text. A fixed table pairs
 * each name with a lambda that captures nothing, and lookup scans that table comparing names
 * exactly. dispatch hands the found handler to a task started through start_task and passes its
 * result to the settle callback, while run_command runs the handler on the calling thread. Both
 * paths go through run_guarded, so an exception thrown by a handler comes back as an error text.
 */
#include "app/command_bridge.h"

#include <array>

#include "app/commands/account_commands.h"
#include "account/geo.h"
#include "app/commands/location_commands.h"
#include "app/command_args.h"
#include "app/task_runner.h"
#include "app/commands/tunnel_commands.h"
#include "app/commands/tunnel_control.h"
#include "app/desktop_status.h"

namespace qv {
namespace {

using Handler = CommandResult (*)(AppState&, const Json&);

// One table row: the name a caller sends and a plain function pointer. Lambdas without captures
// convert to that pointer, which lets the whole table be constexpr.
struct Command {
  std::string_view name;
  Handler run;
};

// Result encodings: a value as it came, a text as a JSON string, nothing as null.
CommandResult text_result(std::expected<std::string, std::string> r) {
  // An error from the command is passed on unchanged. A value becomes a JSON string: a login that
  // gives back the user name yields that name as JSON text.
  if (!r) return std::unexpected(r.error());
  return Json(*r);
}
// For commands that give no value on success: the caller receives null.
CommandResult null_result(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Arguments are read in table order; the first bad one ends the call before
// the command body runs.
#define QV_TEXT(var, key)                        \
  auto var = read_text(args, kName, key);        \
  if (!var) return std::unexpected(var.error())

// The size 22 equals the number of rows listed. A new row needs this count raised, or the
// initialiser no longer compiles. The row order here is also the order command_names reports.
constexpr std::array<Command, 22> kCommands = {{
    {"api_login",
     [](AppState& s, const Json& args) -> CommandResult {
       // The QV_TEXT macro passes kName to read_text along with each key.
       static constexpr std::string_view kName = "api_login";
       // If both apiBase and password are bad, only the apiBase error reaches the caller, because
       // it is read first.
       QV_TEXT(api_base, "apiBase");
       QV_TEXT(username, "username");
       QV_TEXT(password, "password");
       return text_result(api_login(s, *api_base, *username, *password));
     }},
    {"api_restore", [](AppState& s, const Json&) -> CommandResult { return text_result(api_restore(s)); }},
    {"api_logout",
     [](AppState& s, const Json&) -> CommandResult {
       // Logout has no failure path, so the caller always gets null.
       api_logout(s);
       return Json(nullptr);
     }},
    {"api_me", [](AppState& s, const Json&) -> CommandResult { return api_me(s); }},
    {"api_set_name",
     [](AppState& s, const Json& args) -> CommandResult {
       static constexpr std::string_view kName = "api_set_name";
       QV_TEXT(name, "displayName");
       return api_set_name(s, *name);
     }},
    {"api_set_avatar",
     [](AppState& s, const Json& args) -> CommandResult {
       static constexpr std::string_view kName = "api_set_avatar";
       QV_TEXT(avatar, "avatar");
       return api_set_avatar(s, *avatar);
     }},
    {"api_upload_avatar",
     [](AppState& s, const Json& args) -> CommandResult {
       // The picture arrives as a list of bytes, and this lambda passes the command name directly
       // instead of through kName. api_upload_avatar checks the size and format later.
       auto data = read_byte_list(args, "api_upload_avatar", "data");
       if (!data) return std::unexpected(data.error());
       return api_upload_avatar(s, *data);
     }},
    {"api_delete_avatar", [](AppState& s, const Json&) -> CommandResult { return api_delete_avatar(s); }},
    {"api_locations", [](AppState& s, const Json&) -> CommandResult { return api_locations(s); }},
    {"api_providers", [](AppState& s, const Json&) -> CommandResult { return api_providers(s); }},
    {"api_profiles", [](AppState& s, const Json&) -> CommandResult { return api_profiles(s); }},
    {"api_create_profile",
     [](AppState& s, const Json& args) -> CommandResult {
       static constexpr std::string_view kName = "api_create_profile";
       QV_TEXT(name, "name");
       QV_TEXT(session, "session");
       return api_create_profile(s, *name, *session);
     }},
    {"api_delete_profile",
     [](AppState& s, const Json& args) -> CommandResult {
       static constexpr std::string_view kName = "api_delete_profile";
       QV_TEXT(name, "name");
       return null_result(api_delete_profile(s, *name));
     }},
    {"api_profile_status",
     [](AppState& s, const Json& args) -> CommandResult {
       static constexpr std::string_view kName = "api_profile_status";
       QV_TEXT(name, "name");
       return api_profile_status(s, *name);
     }},
    {"api_connect",
     [](AppState& s, const Json& args) -> CommandResult {
       static constexpr std::string_view kName = "api_connect";
       QV_TEXT(city, "city");
       // kind may be absent. Its value, present or not, goes to api_connect, which keeps only the
       // two kinds it knows.
       auto kind = read_optional_text(args, kName, "kind");
       if (!kind) return std::unexpected(kind.error());
       return api_connect(s, *city, *kind);
     }},
    {"api_disconnect_server",
     [](AppState& s, const Json&) -> CommandResult { return null_result(api_disconnect_server(s)); }},
    // The geolocation lookup needs no session and never sees the state.
    {"api_geo", [](AppState&, const Json&) -> CommandResult { return api_geo(); }},
    {"vpn_connect",
     [](AppState& s, const Json& args) -> CommandResult {
       static constexpr std::string_view kName = "vpn_connect";
       QV_TEXT(name, "name");
       return null_result(vpn_connect(s, *name));
     }},
    {"vpn_disconnect",
     [](AppState& s, const Json&) -> CommandResult {
       vpn_disconnect(s);
       return Json(nullptr);
     }},
    {"vpn_active",
     [](AppState& s, const Json&) -> CommandResult {
       // vpn_active gives the active profile name or nothing, and nothing reaches the caller as
       // null.
       auto active = vpn_active(s);
       return active ? Json(*active) : Json(nullptr);
     }},
    // The real state of our tunnel, for a page that was not there when it
    // came up (a restart) or that must notice it going down behind its back.
    {"vpn_status",
     [](AppState& s, const Json&) -> CommandResult {
       const TunnelStatus st = tunnel_status(s);
       // Empty texts stand for unknown and are sent as null, so the page can tell a missing city
       // from a named one.
       auto text_or_null = [](const std::string& t) { return t.empty() ? Json(nullptr) : Json(t); };
       // up is null when the driver could not tell. since_ms of 0 means the start time is not
       // known, and it is also sent as null.
       return Json{{"up", st.up ? Json(*st.up) : Json(nullptr)},
                   {"lost", st.lost},
                   {"killSwitch", st.kill_switch},
                   {"watched", st.watched},
                   {"profile", st.profile ? Json(*st.profile) : Json(nullptr)},
                   {"city", text_or_null(st.city)},
                   {"kind", text_or_null(st.kind)},
                   {"since", st.since_ms > 0 ? Json(st.since_ms) : Json(nullptr)}};
     }},
    // What the page shows, for the desktop around the window (tray, notices).
    {"ui_status",
     [](AppState&, const Json& args) -> CommandResult {
       // This command ignores the state. It only forwards what the page reports to
       // report_desktop_status.
       auto status = read_desktop_status(args);
       if (!status) return std::unexpected(status.error());
       report_desktop_status(*status);
       return Json(nullptr);
     }},
}};

#undef QV_TEXT

// Linear scan over the 22 rows with byte-exact comparison. Returns the first row with that name,
// or nullptr when none matches.
const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// A command body must never take the process down: anything thrown inside
// (a bad allocation, a library surprise) becomes the call's error text.
CommandResult run_guarded(const Command& c, AppState& state, const Json& args) {
  try {
    return c.run(state, args);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("internal error: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("internal error"));
  }
}

}  // namespace

// Used by run_command for unknown names: the name foo gives "Command foo not found".
std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// The lookup runs on the calling thread. An unknown name therefore returns false without starting
// a task and without calling settle.
bool dispatch(AppState& state, std::string_view name, Json args, Settle settle) {
  const Command* c = find_command(name);
  if (c == nullptr) return false;
  // The task holds the row pointer, a copy of settle and the moved arguments, but takes the state
  // by reference. The state must therefore outlive every task started here.
  auto task = [c, &state, args = std::move(args), settle]() mutable { settle(run_guarded(*c, state, args)); };
  // When no task can start, settle is still called once, on the calling thread, with an error
  // naming the command. dispatch still returns true because the name was found.
  if (!start_task(std::move(task))) {
    settle(std::unexpected(std::string("could not start command ") + std::string(name) + ": out of threads"));
  }
  return true;
}

// Same lookup and exception guard as dispatch, but with no thread. An unknown name becomes the
// not-found error instead of false.
CommandResult run_command(AppState& state, std::string_view name, const Json& args) {
  const Command* c = find_command(name);
  if (c == nullptr) return std::unexpected(command_not_found(name));
  return run_guarded(*c, state, args);
}

// Copies each name into its own string, in table order.
std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& c : kCommands) names.emplace_back(c.name);
  return names;
}

}  // namespace qv
