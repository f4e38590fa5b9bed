#pragma once

namespace qv {

// One program per user session: the window hides in the tray, so a user who
// starts the program again means "show me the window", not "run a second
// one" (two would fight over the one tunnel).
//
// The first start holds a named mutex of the session for its whole life. A
// later start finds it held, asks the first one's window to show itself, and
// ends.
enum class InstanceRole {
  First,       // this process is the one instance: go on and open the window
  HandedOver,  // the running one was asked to show its window: end with 0
  NoAnswer,    // another instance runs but no window of it turned up
};

// Call before anything else of the window life.
InstanceRole claim_instance();

// The message a later start posts to the first one's window; its window
// procedure shows the window on it.
unsigned show_request_message();

}  // namespace qv
