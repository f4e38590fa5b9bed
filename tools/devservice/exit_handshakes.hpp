#pragma once
// The exit's latest handshakes, read at most about once a second: a page
// refreshing its location list in a burst must not start wg for every call.
#include "exit_link.hpp"

#include <chrono>
#include <mutex>

struct HandshakeCache {
    std::mutex mutex;  // held while wg runs, so a burst waits for one answer
    std::chrono::steady_clock::time_point read_at{};
    bool read_once = false;
    PeerHandshakes latest;
};

// The latest handshake of every peer, no older than about a second. When wg
// fails, no peer counts as having one (and the failure is logged).
PeerHandshakes recent_handshakes(HandshakeCache& cache, const ExitLink& link);

// A handshake this recent means the peer's tunnel is up; WireGuard renews a
// live session's handshake every two minutes, and gives up on a silent one
// after three.
bool handshake_is_recent(std::int64_t handshake_unix, std::int64_t now_unix);
