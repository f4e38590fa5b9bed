#pragma once
#include <chrono>
#include <string>

namespace qv {

struct RunningWait {
  bool running = false;
  std::string last;  // the last query's output, white space folded; or why sc could not start
};

// The pause after each query that did not find the service running.
inline constexpr std::chrono::milliseconds kServicePollInterval{200};

// Queries the tunnel service up to seconds × 5 times, pausing after each miss,
// until it reports RUNNING. Blocks the calling thread.
RunningWait wait_running(unsigned seconds);

}  // namespace qv
