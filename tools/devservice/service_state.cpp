#include "service_state.hpp"

#include <algorithm>

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::expected<void, std::string> init_state(ServiceState& s, std::string username, std::string password,
                                            std::chrono::milliseconds exit_delay, int api_port) {
    s.username = std::move(username);
    s.password = std::move(password);
    s.display_name = s.username;
    s.exit_delay = exit_delay;
    s.api_base = "http://127.0.0.1:" + std::to_string(api_port);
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
    return s.connection && now - s.connection->since >= s.exit_delay;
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

Result<DeviceProfile*> create_profile(ServiceState& s, std::string name, std::string session) {
    if (find_profile(s, name)) return std::unexpected(Failure{409, "profile already exists: " + name});
    if (s.profiles.size() >= max_profiles)
        return std::unexpected(Failure{409, "too many device profiles (at most " + std::to_string(max_profiles) +
                                                "); delete one first"});
    auto keys = make_wg_keypair();
    if (!keys) return std::unexpected(Failure{500, keys.error()});
    const unsigned host = s.next_host++;
    DeviceProfile p;
    p.name = std::move(name);
    p.session = std::move(session);
    p.keys = std::move(*keys);
    p.address_v4 = "10.66." + std::to_string(host / 256) + "." + std::to_string(host % 256);
    char v6[32];
    std::snprintf(v6, sizeof v6, "fd66:5176::%x", host);
    p.address_v6 = v6;
    p.created_at = unix_now();
    s.profiles.push_back(std::move(p));
    return &s.profiles.back();
}
