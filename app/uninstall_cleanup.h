#pragma once

namespace qv {

// Revokes the saved sign-in at the service (disconnect, then logout, with the
// saved token), stops the tunnel service and deletes the session file. Every
// failure is passed over; nothing is ever shown to the user.
void cleanup();

// The whole life of a process started with --uninstall-cleanup: runs
// `cleanup` on the calling thread and gives the exit code, always 0.
int run_uninstall_cleanup();

}  // namespace qv
