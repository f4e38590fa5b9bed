#pragma once
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "account/app_state.h"

namespace qv {

using Json = nlohmann::json;
using CommandResult = std::expected<Json, std::string>;

// Settles the caller's promise exactly once: a JSON value or an error text.
// Called on the command's own thread; the shell moves it to its UI thread.
using Settle = std::function<void(CommandResult)>;

// Starts the named command on its own thread and gives true, or gives false at
// once when no command has that name (compared byte for byte). Never blocks
// and never runs a command body on the calling thread.
bool dispatch(AppState& state, std::string_view name, Json args, Settle settle);

// The rejection for a name that is not in the table.
std::string command_not_found(std::string_view name);

// Runs a command on the calling thread, arguments read as dispatch reads them.
// For tests and benchmarks; an unknown name gives the not-found text.
CommandResult run_command(AppState& state, std::string_view name, const Json& args);

// The command names, in table order.
std::vector<std::string> command_names();

}  // namespace qv
