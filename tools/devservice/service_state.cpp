#include "service_state.hpp"

#include <algorithm>

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::expected<void, std::string> init_state(ServiceState& s, std::string username, std::string password,
                                            std::chrono::milliseconds exit_delay, int api_port,
                                            std::optional<ExitSetup> exit) {
    s.username = std::move(username);
    s.password = std::move(password);
    s.display_name = s.username;
    s.exit_delay = exit_delay;
    s.api_base = "http://127.0.0.1:" + std::to_string(api_port);
    s.exit = std::move(exit);
    const auto catalog = location_catalog();
    s.server_public.clear();
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        auto keys = make_wg_keypair();
        if (!keys) return std::unexpected(keys.error());
        s.server_public.push_back(keys->public_key);  // the server's private half is never needed
    }
    s.exit_seen.assign(catalog.size(), false);
    return {};
}

bool exit_ready(const ServiceState& s, Clock::time_point now) {
    if (s.exit) return s.connection && s.connection->exit_up;
    return s.connection && now - s.connection->since >= s.exit_delay;
}

PeerHandshakes handshakes_for_exit(ServiceState& s) {
    // s.exit is fixed at start-up, so reading it needs no lock.
    if (!s.exit) return {};
    return recent_handshakes(s.handshakes, s.exit->link);
}

void note_handshakes(ServiceState& s, const PeerHandshakes& seen) {
    if (!s.exit || !s.connection) return;
    const DeviceProfile* p = find_profile(s, s.connection->profile);
    const auto found = p ? seen.find(p->keys.public_key) : seen.end();
    s.connection->exit_up = found != seen.end() && handshake_is_recent(found->second, unix_now());
    // Once seen, the exit stays listed, as stale if its tunnel goes quiet.
    if (s.connection->exit_up) s.exit_seen[s.connection->location] = true;
}

std::string exit_address(const ServiceState& s, const Location& loc) {
    return s.exit ? s.exit->address : std::string(loc.exit_ip);
}

nlohmann::json exit_geo_json(const Location& loc) {
    return {{"city", std::string(loc.city)},
            {"region", std::string(loc.region)},
            {"country", std::string(loc.country)},
            {"org", std::string(loc.org)}};
}

void end_connection(ServiceState& s, Clock::time_point now) {
    if (!s.connection) return;
    if (exit_ready(s, now)) s.exit_seen[s.connection->location] = true;
    s.connection.reset();
}

std::optional<std::size_t> find_location(std::string_view city, std::string_view kind) {
    const auto catalog = location_catalog();
    for (std::size_t i = 0; i < catalog.size(); ++i)
        if (catalog[i].city == city && catalog[i].kind == kind) return i;
    return std::nullopt;
}

DeviceProfile* find_profile(ServiceState& s, std::string_view name) {
    auto it = std::ranges::find(s.profiles, name, &DeviceProfile::name);
    return it == s.profiles.end() ? nullptr : &*it;
}

namespace {

// Lowest host number after the exit's that no profile holds: addresses come
// out in order, and a deleted profile's is handed out again.
std::optional<std::uint32_t> free_exit_host(const ServiceState& s, const TunnelSubnet& subnet) {
    for (std::uint32_t host = 2; host <= last_host(subnet); ++host) {
        const std::string address = host_address(subnet, host);
        if (std::ranges::find(s.profiles, address, &DeviceProfile::address_v4) == s.profiles.end()) return host;
    }
    return std::nullopt;
}

}  // namespace

Result<DeviceProfile*> create_profile(ServiceState& s, std::unique_lock<std::mutex>& lock, std::string name,
                                      std::string session) {
    if (find_profile(s, name)) return std::unexpected(Failure{409, "profile already exists: " + name});
    if (s.profiles.size() >= max_profiles)
        return std::unexpected(Failure{409, "too many device profiles (at most " + std::to_string(max_profiles) +
                                                "); delete one first"});
    auto keys = make_wg_keypair();
    if (!keys) return std::unexpected(Failure{500, keys.error()});
    DeviceProfile p;
    p.name = std::move(name);
    p.session = std::move(session);
    p.keys = std::move(*keys);
    if (s.exit) {
        const TunnelSubnet& subnet = s.exit->subnet;
        auto host = free_exit_host(s, subnet);
        if (!host)
            return std::unexpected(Failure{503, "no free tunnel address left in " + subnet_text(subnet) +
                                                    "; delete a device profile first"});
        p.address_v4 = host_address(subnet, *host);
        // The peers lock (held by the caller) keeps the name and the address
        // ours while the rest of the service goes on without waiting for wg.
        lock.unlock();
        auto added = add_exit_peer(s.exit->link, p.keys.public_key, p.address_v4);
        lock.lock();
        if (!added)
            return std::unexpected(Failure{500, "the exit did not take the new device profile: " + added.error()});
    } else {
        const unsigned host = s.next_host++;
        p.address_v4 = "10.66." + std::to_string(host / 256) + "." + std::to_string(host % 256);
        char v6[32];
        std::snprintf(v6, sizeof v6, "fd66:5176::%x", host);
        p.address_v6 = v6;
    }
    p.created_at = unix_now();
    s.profiles.push_back(std::move(p));
    return &s.profiles.back();
}

Result<void> delete_profile(ServiceState& s, std::unique_lock<std::mutex>& lock, std::string_view name) {
    const DeviceProfile* p = find_profile(s, name);
    if (!p) return std::unexpected(Failure{404, "no such profile: " + std::string(name)});
    if (s.exit) {
        // Keep the profile until the exit has let go of it: a failure then
        // leaves both sides as they were.
        const std::string public_key = p->keys.public_key;
        lock.unlock();
        auto removed = remove_exit_peer(s.exit->link, public_key);
        lock.lock();
        if (!removed)
            return std::unexpected(Failure{500, "the exit did not let go of the device profile: " + removed.error()});
    }
    auto it = std::ranges::find(s.profiles, name, &DeviceProfile::name);
    if (it == s.profiles.end()) return {};  // cannot happen while the caller holds the peers lock
    // A profile's keys die with it, so its tunnel goes too.
    if (s.connection && s.connection->profile == it->name) end_connection(s, Clock::now());
    s.profiles.erase(it);
    return {};
}
