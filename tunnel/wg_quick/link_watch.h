#pragma once
#include <expected>
#include <string>

#include "tunnel/wg_quick/link_facts.h"

namespace qv {

// The tunnel interface's facts as the kernel last announced them. A thread
// of its own listens on an rtnetlink socket for link, address-free route and
// rule notifications (no privileges, no process started) and reads the
// facts afresh after each, so a tunnel that goes away is known at once. The
// thread starts with the first call and runs for the life of the process.
std::expected<LinkFacts, std::string> watched_link_facts();

// Reads the facts now, for a caller that has just changed them (our own
// bring-up or teardown) and must not see the notification's lag.
std::expected<LinkFacts, std::string> refresh_watched_link_facts();

}  // namespace qv
