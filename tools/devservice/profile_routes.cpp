// Device profiles: listing, creating, deleting, their status, and the
// WireGuard configuration download.
#include "bearer_auth.hpp"
#include "http_reply.hpp"
#include "json_body.hpp"
#include "random_bytes.hpp"
#include "route_tables.hpp"
#include "wireguard_conf.hpp"

#include <algorithm>

namespace {

// Both limits count characters as utf8_length measures them, not bytes, and apply after trimming.
constexpr std::size_t max_name_chars = 100;
constexpr std::size_t max_session_chars = 200;

// A profile without a location (created by hand) is served by the first one.
std::size_t served_location(const DeviceProfile& p) { return p.location.value_or(0); }

// The index must lie inside the catalog; indexing the span is unchecked.
nlohmann::json location_ref(std::size_t index) {
    const Location& loc = location_catalog()[index];
    return {{"city", std::string(loc.city)}, {"kind", std::string(loc.kind)}, {"label", location_label(loc)}};
}

// Only one connection exists at a time, so at most one profile reports connected.
bool is_connected(const ServiceState& s, const DeviceProfile& p) {
    return s.connection && s.connection->profile == p.name;
}

// An empty session or address_v6 is shown as null; address_v4 always gets "/32" and address_v6,
// when present, "/128".
nlohmann::json profile_json(const ServiceState& s, const DeviceProfile& p) {
    return {{"name", p.name},
            {"session", p.session.empty() ? nlohmann::json(nullptr) : nlohmann::json(p.session)},
            {"address", p.address_v4 + "/32"},
            {"address_v6", p.address_v6.empty() ? nlohmann::json(nullptr) : nlohmann::json(p.address_v6 + "/128")},
            {"public_key", p.keys.public_key},
            {"created_at", p.created_at},
            {"location", p.location ? location_ref(*p.location) : nlohmann::json(nullptr)},
            {"connected", is_connected(s, p)}};
}

Result<std::string> checked_text(const std::optional<std::string>& value, const char* what, std::size_t max_chars) {
    // Trimming comes first, so surrounding blanks are dropped but an inner tab or newline is
    // refused; a missing value gives an empty text, which is allowed.
    std::string text = value ? trim_blanks(*value) : std::string();
    if (utf8_length(text) > max_chars)
        return std::unexpected(Failure{400, std::string(what) + " is longer than " + std::to_string(max_chars) +
                                                " characters"});
    if (has_control_chars(text))
        return std::unexpected(Failure{400, std::string(what) + " must not hold control characters"});
    return text;
}

// Lists profiles in the order s.profiles holds them.
void list_profiles(ServiceState& s, const httplib::Request& req, httplib::Response& res, const RouteParams&) {
    std::lock_guard lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    nlohmann::json list = nlohmann::json::array();
    for (const DeviceProfile& p : s.profiles) list.push_back(profile_json(s, p));
    reply_json(res, 200, {{"profiles", list}});
}

void create(ServiceState& s, const httplib::Request& req, httplib::Response& res, const RouteParams&) {
    // Same lock order as connect: peers_mutex, then s.mutex.
    std::lock_guard peers(s.peers_mutex);
    std::unique_lock lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    auto body = json_object_body(req, true);
    if (!body) return reply_error(res, body.error().status, body.error().message);
    auto name_in = optional_string(*body, "name");
    if (!name_in) return reply_error(res, 400, name_in.error().message);
    auto session_in = optional_string(*body, "session");
    if (!session_in) return reply_error(res, 400, session_in.error().message);
    auto name = checked_text(*name_in, "profile name", max_name_chars);
    if (!name) return reply_error(res, 400, name.error().message);
    auto session = checked_text(*session_in, "session", max_session_chars);
    if (!session) return reply_error(res, 400, session.error().message);
    // A name left empty after trimming becomes "device-" followed by random_hex(3); a failure
    // there is a 500.
    if (name->empty()) {
        auto suffix = random_hex(3);
        if (!suffix) return reply_error(res, 500, suffix.error());
        *name = "device-" + *suffix;
    }
    // Any rejection by create_profile is passed on with its own status and message.
    auto created = create_profile(s, lock, std::move(*name), std::move(*session));
    if (!created) return reply_error(res, created.error().status, created.error().message);
    // profile_json reads the new profile through the returned pointer while the lock is still
    // held.
    reply_json(res, 201, profile_json(s, **created));
}

void remove(ServiceState& s, const httplib::Request& req, httplib::Response& res, const RouteParams& params) {
    std::lock_guard peers(s.peers_mutex);
    std::unique_lock lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    // The first group of the route pattern, the segment after /api/profiles/.
    const std::string& name = params.at(0);
    auto deleted = delete_profile(s, lock, name);
    if (!deleted) return reply_error(res, deleted.error().status, deleted.error().message);
    // The reply echoes the name as it came from the path.
    reply_json(res, 200, {{"ok", true}, {"deleted", name}});
}

void status(ServiceState& s, const httplib::Request& req, httplib::Response& res, const RouteParams& params) {
    // Handshakes are fetched before locking and noted under the lock, as in the location routes,
    // so the state below reflects them.
    const PeerHandshakes seen = handshakes_for_exit(s);
    std::lock_guard lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    note_handshakes(s, seen);
    const std::string& name = params.at(0);
    const DeviceProfile* p = find_profile(s, name);
    if (!p) return reply_error(res, 404, "no such profile: " + name);
    const bool connected = is_connected(s, *p);
    // Idle when the profile is not the connected one, connecting until exit_ready holds, then
    // connected.
    const bool ready = connected && exit_ready(s, Clock::now());
    // A profile without a location reports location null but still uses the first row's exit
    // details.
    const Location& loc = location_catalog()[served_location(*p)];
    reply_json(res, 200,
               {{"name", p->name},
                {"state", connected ? (ready ? "connected" : "connecting") : "idle"},
                {"connected", connected},
                {"location", p->location ? location_ref(*p->location) : nlohmann::json(nullptr)},
                {"connected_since", connected ? nlohmann::json(s.connection->since_unix) : nlohmann::json(nullptr)},
                {"exit_ip", ready ? nlohmann::json(exit_address(s, loc)) : nlohmann::json(nullptr)},
                {"exit_geo", ready ? exit_geo_json(loc) : nlohmann::json(nullptr)}});
}

// Only the bearer check and a lookup; no handshakes are fetched, as the file does not depend on
// them.
void wireguard(ServiceState& s, const httplib::Request& req, httplib::Response& res, const RouteParams& params) {
    std::lock_guard lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    const DeviceProfile* p = find_profile(s, params.at(0));
    if (!p) return reply_error(res, 404, "no such profile: " + params.at(0));
    const std::size_t served = served_location(*p);
    // In exit mode every profile gets the exit's key, endpoint and optional DNS, and no IPv6
    // address; otherwise key and endpoint come from the serving location.
    const std::string text =
        s.exit ? render_exit_wireguard_conf(
                     {p->keys.private_key, p->address_v4, s.exit->public_key, s.exit->endpoint, s.exit->dns})
               : render_wireguard_conf({p->keys.private_key, p->address_v4, p->address_v6, s.server_public[served],
                                        location_catalog()[served].endpoint_ip});
    res.status = 200;
    // The file holds the profile's private key, so no-store keeps caches from keeping a copy.
    res.set_header("Cache-Control", "no-store");
    res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

void add_profile_routes(RouteTable& routes, ServiceState& s) {
    // Handlers get the RouteParams; those bound to a pattern with a group read the profile name as
    // params.at(0).
    auto bind = [&s](void (*fn)(ServiceState&, const httplib::Request&, httplib::Response&, const RouteParams&)) {
        return [&s, fn](const httplib::Request& req, httplib::Response& res, const RouteParams& p) { fn(s, req, res, p); };
    };
    routes.push_back({"GET", std::regex("/api/profiles"), bind(list_profiles)});
    routes.push_back({"POST", std::regex("/api/profiles"), bind(create)});
    routes.push_back({"DELETE", std::regex("/api/profiles/([^/]+)"), bind(remove)});
    routes.push_back({"GET", std::regex("/api/profiles/([^/]+)/status"), bind(status)});
    routes.push_back({"GET", std::regex("/api/my/devices/([^/]+)/wireguard"), bind(wireguard)});
}
