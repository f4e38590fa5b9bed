#pragma once
#include <filesystem>
#include <functional>

namespace qv {

// One program per user: the window hides in the tray, so a user who starts
// the program again means "show me the window", not "run a second one" (two
// would fight over the one tunnel).
//
// The first start holds a lock in `folder` (owner-only) for its whole life
// and listens on a socket beside it. A later start finds the lock held, asks
// the running one over the socket to show its window, and ends. Works with or
// without a session bus.
enum class InstanceRole {
  First,      // this process is the one instance: go on and open the window
  HandedOver, // another instance was asked to show its window: end with 0
  NoAnswer,   // another instance holds the lock but never took the request
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::First;
  int listen_fd = -1;  // First: the socket later starts are heard on; -1 when none could be made
};

// Claims the instance or hands over to the one running. When the folder,
// lock or socket cannot be made, this process runs as the first (logged):
// better one window too many than none. Call before anything else of the
// window life; needs no display.
InstanceClaim claim_instance(const std::filesystem::path& folder);

// Where the lock and socket live: the user's runtime folder (per login
// session), or the user's cache folder without one.
std::filesystem::path instance_folder();

// Calls `show` on the GTK main loop each time a later start asks. The claim's
// socket is kept for the life of the process.
void listen_for_later_starts(const InstanceClaim& claim, std::function<void()> show);

}  // namespace qv
