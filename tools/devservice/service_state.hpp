#pragma once
// Everything the stand-in service remembers, in memory only, behind one lock.
// One account (name and password from the command line); its tokens, profile,
// uploaded pictures, device profiles and the one live connection.
#include "exit_handshakes.hpp"
#include "exit_link.hpp"
#include "location_catalog.hpp"
#include "tunnel_subnet.hpp"
#include "wg_keys.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A refused request: HTTP status and the text of the answer's "error" member.
struct Failure {
    int status;
    std::string message;
};
template <class T>
using Result = std::expected<T, Failure>;

struct Upload {
    std::string name;          // "u-<hex>.png" or "u-<hex>.jpg"
    std::string content_type;  // "image/png" or "image/jpeg"
    std::string bytes;
};

struct DeviceProfile {
    std::string name;
    std::string session;  // empty when none was given
    WgKeyPair keys;
    std::string address_v4;  // "10.66.0.N"; in exit mode an address of the exit's subnet
    std::string address_v6;  // "fd66:5176::N"; empty in exit mode (its tunnel carries IPv4 only)
    std::int64_t created_at = 0;                 // Unix seconds
    std::optional<std::size_t> location;         // catalog index, set when connect picked it
};

struct Connection {
    std::size_t location = 0;  // catalog index
    std::string profile;
    std::chrono::steady_clock::time_point since;
    std::int64_t since_unix = 0;
    bool exit_up = false;  // exit mode: the profile's peer had a recent handshake when last looked
};

// Exit mode: the real WireGuard exit every device profile is a peer of.
struct ExitSetup {
    ExitLink link;
    std::string public_key;  // the exit's
    std::string endpoint;    // HOST:PORT for [Peer] Endpoint
    std::string address;     // the exit's internet address
    TunnelSubnet subnet;
    std::string dns;         // for every profile's DNS line; empty: none
};

using Clock = std::chrono::steady_clock;

struct ServiceState {
    std::mutex mutex;
    // Taken before `mutex` by every request that may add or remove a device
    // profile. In exit mode that means running wg, which happens with `mutex`
    // let go; holding this one meanwhile keeps the profile's name and address
    // its own until it is in the list (or out of it).
    std::mutex peers_mutex;

    // Fixed at start-up.
    std::string username;
    std::string password;
    std::chrono::milliseconds exit_delay{3000};
    std::string api_base;                     // "http://127.0.0.1:PORT", for flag URLs
    std::vector<std::string> server_public;   // WireGuard server key per catalog entry
    std::optional<ExitSetup> exit;            // set in exit mode

    // Account.
    std::set<std::string> tokens;
    std::string display_name;
    std::string avatar = "ghost";
    std::vector<Upload> uploads;

    // Devices and the connection.
    std::vector<DeviceProfile> profiles;  // in creation order
    unsigned next_host = 2;               // next tunnel address host number
    std::optional<Connection> connection;
    std::vector<bool> exit_seen;          // per catalog entry: an exit was known once

    // Exit mode; has its own lock.
    HandshakeCache handshakes;
};

inline constexpr std::size_t max_profiles = 64;
inline constexpr std::size_t max_uploads = 10;
inline constexpr std::size_t max_avatar_bytes = 512 * 1024;

std::expected<void, std::string> init_state(ServiceState& s, std::string username, std::string password,
                                            std::chrono::milliseconds exit_delay, int api_port,
                                            std::optional<ExitSetup> exit);

// Whether the connected exit's address is known yet: the delay has passed,
// or in exit mode, the connected profile's peer had a recent handshake when
// note_handshakes() last looked.
bool exit_ready(const ServiceState& s, Clock::time_point now);

// Exit mode: the handshakes to judge the connection by, read without s.mutex
// (wg may run). Without exit mode, none.
PeerHandshakes handshakes_for_exit(ServiceState& s);

// Exit mode: marks whether the connected profile's tunnel is up by these
// handshakes. Caller holds s.mutex.
void note_handshakes(ServiceState& s, const PeerHandshakes& seen);

// The address a location's exit leaves from: in exit mode the real exit's.
std::string exit_address(const ServiceState& s, const Location& loc);

// Place object of an exit: city, region, country, org.
nlohmann::json exit_geo_json(const Location& loc);

// Ends the live connection, if any; an exit that had become known stays
// listed as the location's last known (stale) exit.
void end_connection(ServiceState& s, Clock::time_point now);

// Catalog index of the location with this city and kind.
std::optional<std::size_t> find_location(std::string_view city, std::string_view kind);

// Creates a device profile with fresh keys and the next free tunnel address;
// in exit mode it is a peer of the exit first. Caller holds s.peers_mutex and,
// through `lock`, s.mutex, which is let go while wg runs.
Result<DeviceProfile*> create_profile(ServiceState& s, std::unique_lock<std::mutex>& lock, std::string name,
                                      std::string session);

// Deletes a device profile, ending its connection; in exit mode the exit
// forgets its peer first. Locks as for create_profile().
Result<void> delete_profile(ServiceState& s, std::unique_lock<std::mutex>& lock, std::string_view name);

DeviceProfile* find_profile(ServiceState& s, std::string_view name);

std::int64_t unix_now();
