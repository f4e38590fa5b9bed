// The location list and the server side of connecting: picking an exit for a
// location, handing out the device profile for it, and freeing it again.
#include "bearer_auth.hpp"
#include "http_reply.hpp"
#include "json_body.hpp"
#include "route_tables.hpp"

namespace {

// Builds one list entry. Exit address and geography are fresh only for the connected location once
// exit_ready holds; otherwise a location marked in exit_seen shows them with exit_stale true, and
// any other shows nulls.
nlohmann::json location_json(const ServiceState& s, std::size_t index, Clock::time_point now) {
    const Location& loc = location_catalog()[index];
    const bool connected = s.connection && s.connection->location == index;
    nlohmann::json j = {{"city", std::string(loc.city)},
                        {"kind", std::string(loc.kind)},
                        {"label", location_label(loc)},
                        {"country", std::string(loc.country)},
                        {"country_code", std::string(loc.country_code)},
                        {"flag", s.api_base + "/flags/" + std::string(loc.country_code) + ".svg"},
                        {"exit_ip", nullptr},
                        {"exit_geo", nullptr},
                        {"exit_stale", false},
                        {"connected", connected}};
    if (connected && exit_ready(s, now)) {
        j["exit_ip"] = exit_address(s, loc);
        j["exit_geo"] = exit_geo_json(loc);
    } else if (s.exit_seen[index]) {
        // Known from an earlier connection, not confirmed by the current one.
        j["exit_ip"] = exit_address(s, loc);
        j["exit_geo"] = exit_geo_json(loc);
        j["exit_stale"] = true;
    }
    return j;
}

void list_locations(ServiceState& s, const httplib::Request& req, httplib::Response& res) {
    // Handshakes are fetched before s.mutex is locked so that call runs without the state lock;
    // note_handshakes records them under it before exit_ready is asked.
    const PeerHandshakes seen = handshakes_for_exit(s);
    std::lock_guard lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    note_handshakes(s, seen);
    const auto now = Clock::now();
    nlohmann::json list = nlohmann::json::array();
    // Walks by index because location_json and exit_seen are keyed by catalog position.
    for (std::size_t i = 0; i < location_catalog().size(); ++i) list.push_back(location_json(s, i, now));
    reply_json(res, 200, {{"locations", list}, {"kinds", {"res", "dc"}}});
}

void list_providers(ServiceState& s, const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    int res_count = 0, dc_count = 0;
    // Any kind other than "res" counts as datacenter; the catalog gives 12 residential and 11
    // datacenter rows.
    for (const Location& loc : location_catalog()) (loc.kind == "res" ? res_count : dc_count)++;
    reply_json(res, 200,
               {{"providers",
                 {{{"id", "residential"}, {"kind", "res"}, {"name", "Residential exits"}, {"locations", res_count}},
                  {{"id", "datacenter"}, {"kind", "dc"}, {"name", "Datacenter exits"}, {"locations", dc_count}}}}});
}

// Which catalog entry a connect asks for. No city: the first location (of the
// requested kind, if one was given). A city without kind: its residential exit,
// else whatever it offers.
Result<std::size_t> pick_location(const std::optional<std::string>& city, const std::optional<std::string>& kind) {
    const auto catalog = location_catalog();
    // Trimming first makes a missing, empty or all-blank city all mean no city.
    const std::string wanted = city ? trim_blanks(*city) : std::string();
    if (wanted.empty()) {
        for (std::size_t i = 0; i < catalog.size(); ++i)
            if (!kind || catalog[i].kind == *kind) return i;
        return std::unexpected(Failure{404, "no location offers that kind"});
    }
    if (kind) {
        if (auto i = find_location(wanted, *kind)) return *i;
        // The kind is missing here; probing the other kind tells "Paris has no datacenter exit"
        // apart from an unknown city, since Paris offers only a residential row.
        if (find_location(wanted, *kind == "res" ? "dc" : "res"))
            return std::unexpected(Failure{404, wanted + " has no " +
                                                    (*kind == "res" ? "residential" : "datacenter") + " exit"});
        return std::unexpected(Failure{404, "unknown location: " + wanted});
    }
    // Residential wins when a city has both, so "Berlin" alone resolves to its res row.
    if (auto i = find_location(wanted, "res")) return *i;
    if (auto i = find_location(wanted, "dc")) return *i;
    return std::unexpected(Failure{404, "unknown location: " + wanted});
}

void connect(ServiceState& s, const httplib::Request& req, httplib::Response& res) {
    const PeerHandshakes seen = handshakes_for_exit(s);
    // Taking peers_mutex before s.mutex, as the profile routes also do, keeps one lock order, so
    // two requests cannot each hold one lock and wait for the other.
    std::lock_guard peers(s.peers_mutex);
    std::unique_lock lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    auto body = json_object_body(req, true);
    if (!body) return reply_error(res, body.error().status, body.error().message);
    auto city = optional_string(*body, "city");
    if (!city) return reply_error(res, 400, city.error().message);
    auto kind = optional_string(*body, "kind");
    if (!kind) return reply_error(res, 400, kind.error().message);
    // Checked before pick_location, so a bad kind is a 400 rather than a 404 about locations.
    if (*kind && **kind != "res" && **kind != "dc") return reply_error(res, 400, "\"kind\" must be \"res\" or \"dc\"");
    auto index = pick_location(*city, *kind);
    if (!index) return reply_error(res, index.error().status, index.error().message);
    const Location& loc = location_catalog()[*index];

    // One fixed name per location and kind, e.g. "qv-berlin-res", so repeated connects reuse the
    // same profile.
    const std::string profile_name = "qv-" + std::string(loc.slug) + "-" + std::string(loc.kind);
    DeviceProfile* profile = find_profile(s, profile_name);
    if (!profile) {
        auto created = create_profile(s, lock, profile_name, "");
        if (!created) return reply_error(res, created.error().status, created.error().message);
        profile = *created;
    }
    // Set on every connect, also for an existing profile, so the wireguard and status routes then
    // serve this index.
    profile->location = *index;

    const auto now = Clock::now();
    // Asking again for the location already up keeps that exit; anything else
    // frees the old exit first.
    if (!s.connection || s.connection->location != *index || s.connection->profile != profile_name) {
        // Runs while s.connection still holds the old connection or none, before the new one
        // replaces it.
        end_connection(s, now);
        s.connection = Connection{*index, profile_name, now, unix_now()};
    }
    note_handshakes(s, seen);
    const bool ready = exit_ready(s, now);
    reply_json(res, 200,
               {{"profile", profile_name},
                {"city", std::string(loc.city)},
                {"kind", std::string(loc.kind)},
                {"label", location_label(loc)},
                {"exit_ip", ready ? nlohmann::json(exit_address(s, loc)) : nlohmann::json(nullptr)},
                {"exit_geo", ready ? exit_geo_json(loc) : nlohmann::json(nullptr)}});
}

void disconnect(ServiceState& s, const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    // Read before end_connection runs; with no connection the reply carries null and is still ok.
    nlohmann::json freed = s.connection ? nlohmann::json(s.connection->profile) : nlohmann::json(nullptr);
    end_connection(s, Clock::now());
    reply_json(res, 200, {{"ok", true}, {"disconnected", freed}});
}

}  // namespace

void add_location_routes(RouteTable& routes, ServiceState& s) {
    // Adapts a handler to the route signature, ignoring RouteParams since these patterns have no
    // groups; s is captured by reference, so it must outlive the routes.
    auto bind = [&s](void (*fn)(ServiceState&, const httplib::Request&, httplib::Response&)) {
        return [&s, fn](const httplib::Request& req, httplib::Response& res, const RouteParams&) { fn(s, req, res); };
    };
    routes.push_back({"GET", std::regex("/api/locations"), bind(list_locations)});
    routes.push_back({"GET", std::regex("/api/providers"), bind(list_providers)});
    routes.push_back({"POST", std::regex("/api/connect"), bind(connect)});
    routes.push_back({"POST", std::regex("/api/disconnect"), bind(disconnect)});
}
