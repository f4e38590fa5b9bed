// Sign-in, sign-out and the user's own profile (display name, avatar choice).
#include "avatar_art.hpp"
#include "bearer_auth.hpp"
#include "http_reply.hpp"
#include "json_body.hpp"
#include "random_bytes.hpp"
#include "route_tables.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace {

// The limit is checked against utf8_length of the trimmed name, not its byte size.
constexpr std::size_t max_display_name = 64;

// When the lengths differ this returns false without comparing bytes. Equal lengths go through
// CRYPTO_memcmp, which compares in constant time.
bool same_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A name is offered if it is a built-in avatar or matches the name of an upload.
bool avatar_offered(const ServiceState& s, std::string_view name) {
    return builtin_avatar_svg(name).has_value() || std::ranges::find(s.uploads, name, &Upload::name) != s.uploads.end();
}

// The body is checked and the token made before the lock is taken, so random generation runs
// outside the mutex. The credentials are then compared under the lock.
void login(ServiceState& s, const httplib::Request& req, httplib::Response& res) {
    auto body = json_object_body(req, false);
    if (!body) return reply_error(res, body.error().status, body.error().message);
    auto user = optional_string(*body, "username");
    auto pass = optional_string(*body, "password");
    // An error here means the field is present but not a string. The next check rejects a field
    // that is missing.
    if (!user || !pass) return reply_error(res, 400, "\"username\" and \"password\" must be strings");
    if (!*user || !*pass) return reply_error(res, 400, "\"username\" and \"password\" are required");
    auto token = random_hex(32);
    if (!token) return reply_error(res, 500, token.error());
    std::lock_guard lock(s.mutex);
    if (!same_secret(**user, s.username) || !same_secret(**pass, s.password))
        return reply_error(res, 401, "invalid username or password");
    // Each login adds a new token and leaves earlier tokens in the set, so several sessions can be
    // valid at once.
    s.tokens.insert(*token);
    reply_json(res, 200, {{"token", *token}, {"username", s.username}});
}

void logout(ServiceState& s, const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    // Dereferencing bearer_token is only reached after check_bearer has accepted the request.
    s.tokens.erase(*bearer_token(req));
    // Ending the session also takes down the exit it held.
    end_connection(s, Clock::now());
    reply_json(res, 200, {{"ok", true}});
}

void get_me(ServiceState& s, const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    reply_json(res, 200, me_json(s));
}

void put_me(ServiceState& s, const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    auto body = json_object_body(req, false);
    if (!body) return reply_error(res, body.error().status, body.error().message);
    auto display = optional_string(*body, "display_name");
    if (!display) return reply_error(res, 400, display.error().message);
    auto avatar = optional_string(*body, "avatar");
    if (!avatar) return reply_error(res, 400, avatar.error().message);
    // A body holding only "avatar" changes just the avatar; "display_name" works the same way.
    if (!*display && !*avatar) return reply_error(res, 400, "nothing to change: send \"display_name\" or \"avatar\"");

    // Check everything before changing anything.
    std::string new_display;
    if (*display) {
        // Blanks are trimmed before the checks, so "  Ann  " is stored as "Ann". A name made only
        // of blanks ends up empty and gets a 400.
        new_display = trim_blanks(**display);
        if (new_display.empty()) return reply_error(res, 400, "display name must not be blank");
        if (utf8_length(new_display) > max_display_name)
            return reply_error(res, 400, "display name is longer than " + std::to_string(max_display_name) + " characters");
        if (has_control_chars(new_display)) return reply_error(res, 400, "display name must not hold control characters");
    }
    if (*avatar && !avatar_offered(s, **avatar)) return reply_error(res, 400, "unknown avatar: " + **avatar);

    // Nothing is written until both fields pass. For example, a valid name sent with an unknown
    // avatar leaves the display name unchanged.
    if (*display) s.display_name = std::move(new_display);
    if (*avatar) s.avatar = **avatar;
    reply_json(res, 200, me_json(s));
}

}  // namespace

// Lists the built-in avatars first, then the uploads. Its callers in this file hold s.mutex while
// it reads s.uploads.
nlohmann::json me_json(const ServiceState& s) {
    nlohmann::json avatars = nlohmann::json::array();
    for (std::string_view name : builtin_avatar_names()) avatars.push_back(std::string(name));
    for (const Upload& u : s.uploads) avatars.push_back(u.name);
    return {{"username", s.username}, {"display_name", s.display_name}, {"avatar", s.avatar}, {"avatars", avatars}};
}

void add_account_routes(RouteTable& routes, ServiceState& s) {
    // Adapts each plain handler to the route signature and ignores RouteParams. It captures s by
    // reference, so s must outlive the route table.
    auto bind = [&s](void (*fn)(ServiceState&, const httplib::Request&, httplib::Response&)) {
        return [&s, fn](const httplib::Request& req, httplib::Response& res, const RouteParams&) { fn(s, req, res); };
    };
    routes.push_back({"POST", std::regex("/api/login"), bind(login)});
    routes.push_back({"POST", std::regex("/api/logout"), bind(logout)});
    routes.push_back({"GET", std::regex("/api/me"), bind(get_me)});
    routes.push_back({"PUT", std::regex("/api/me"), bind(put_me)});
}
