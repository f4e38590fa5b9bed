#pragma once
#include <expected>
#include <string>

namespace qv {

// The polkit action under which pkexec runs the tunnel helper.
inline constexpr const char* kHelperPolkitAction = "me.quarvelin.vpn.tunnel";

// Whether polkit lets this process run the helper through pkexec without
// asking anyone: pkcheck without --allow-user-interaction. The error says,
// for the log, why the answer was no.
std::expected<void, std::string> authorised_without_prompt();

}  // namespace qv
