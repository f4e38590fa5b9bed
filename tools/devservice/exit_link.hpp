#pragma once
// The exit's WireGuard interface, driven through the `wg` tool: its public
// key, the peers it accepts, and when each of them last completed a handshake.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

struct ExitLink {
    std::string interface;
    std::string netns;  // empty: wg runs in our own network namespace
};

// Public key -> Unix seconds of the peer's latest handshake (0: none yet).
using PeerHandshakes = std::map<std::string, std::int64_t>;

std::expected<std::string, std::string> read_exit_public_key(const ExitLink& link);

// Lets the peer with this public key in, from this one tunnel address (a /32).
std::expected<void, std::string> add_exit_peer(const ExitLink& link, const std::string& public_key,
                                               const std::string& address_v4);

std::expected<void, std::string> remove_exit_peer(const ExitLink& link, const std::string& public_key);

std::expected<PeerHandshakes, std::string> read_latest_handshakes(const ExitLink& link);

// The command line that runs `wg args...` for this exit (for messages and tests).
std::vector<std::string> wg_command(const ExitLink& link, const std::vector<std::string>& args);
