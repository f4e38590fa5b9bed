#include "exit_handshakes.hpp"

#include <cstdio>

namespace {

constexpr std::chrono::seconds cache_life{1};
constexpr std::int64_t up_for_seconds = 180;

}  // namespace

PeerHandshakes recent_handshakes(HandshakeCache& cache, const ExitLink& link) {
    std::lock_guard lock(cache.mutex);
    if (cache.read_once && std::chrono::steady_clock::now() - cache.read_at < cache_life) return cache.latest;
    auto read = read_latest_handshakes(link);
    if (read) {
        cache.latest = std::move(*read);
    } else {
        cache.latest.clear();
        std::fprintf(stderr, "[devservice] cannot read the exit's handshakes: %s\n", read.error().c_str());
        std::fflush(stderr);
    }
    // Counted from the end of the run, so a slow wg does not make every call run it again.
    cache.read_at = std::chrono::steady_clock::now();
    cache.read_once = true;
    return cache.latest;
}

bool handshake_is_recent(std::int64_t handshake_unix, std::int64_t now_unix) {
    return handshake_unix > 0 && now_unix - handshake_unix <= up_for_seconds;
}
