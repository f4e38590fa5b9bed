// Uploading and removing the user's own avatar picture.
#include "bearer_auth.hpp"
#include "http_reply.hpp"
#include "image_sniff.hpp"
#include "random_bytes.hpp"
#include "route_tables.hpp"

#include <algorithm>

namespace {

// Strips any parameters after ';', lower-cases and trims trailing spaces, so "Image/PNG; x=1"
// becomes "image/png" and passes; leading spaces are not removed. The actual format is decided
// later by sniff_image, not by this header.
bool acceptable_upload_type(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    type = type.substr(0, type.find(';'));
    std::ranges::transform(type, type.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return type == "application/octet-stream" || type == "image/png" || type == "image/jpeg";
}

// Answers with just the avatar and avatars fields of me_json; both callers hold s.mutex while it
// runs.
nlohmann::json avatar_answer(const ServiceState& s) {
    const nlohmann::json me = me_json(s);
    return {{"avatar", me["avatar"]}, {"avatars", me["avatars"]}};
}

void upload(ServiceState& s, const httplib::Request& req, httplib::Response& res) {
    {
        std::lock_guard lock(s.mutex);
        // Checked first so an unsigned caller gets 401 before any body validation; the lock is
        // then released so sniffing and random generation do not block other requests.
        if (!check_bearer(s, req, res)) return;
    }
    if (!acceptable_upload_type(req))
        return reply_error(res, 415, "send the picture as application/octet-stream");
    if (req.body.empty()) return reply_error(res, 400, "empty picture");
    if (req.body.size() > max_avatar_bytes) return reply_error(res, 413, "picture is larger than 512 KiB");
    const auto kind = sniff_image(req.body);
    if (!kind) return reply_error(res, 400, "not a png or jpeg");
    auto id = random_hex(8);
    if (!id) return reply_error(res, 500, id.error());

    std::lock_guard lock(s.mutex);
    if (!check_bearer(s, req, res)) return;  // the token may have gone meanwhile
    if (s.uploads.size() >= max_uploads)
        return reply_error(res, 409, "at most " + std::to_string(max_uploads) +
                                         " uploaded pictures; remove one before adding another");
    // Names take the form u-<hex>.<ext>, so they cannot collide with a built-in name; a fresh
    // upload becomes the current avatar at once.
    Upload u{"u-" + *id + "." + std::string(kind->extension), std::string(kind->content_type), req.body};
    s.avatar = u.name;
    s.uploads.push_back(std::move(u));
    reply_json(res, 200, avatar_answer(s));
}

void remove_current(ServiceState& s, const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s.mutex);
    if (!check_bearer(s, req, res)) return;
    // Only an uploaded current avatar can be removed; a built-in one gives 409, and after removal
    // the avatar falls back to ghost.
    auto it = std::ranges::find(s.uploads, s.avatar, &Upload::name);
    if (it == s.uploads.end()) return reply_error(res, 409, "the current avatar is not an uploaded picture");
    s.uploads.erase(it);
    s.avatar = "ghost";
    reply_json(res, 200, avatar_answer(s));
}

}  // namespace

void add_avatar_routes(RouteTable& routes, ServiceState& s) {
    routes.push_back({"POST", std::regex("/api/avatar"),
                      [&s](const httplib::Request& req, httplib::Response& res, const RouteParams&) { upload(s, req, res); }});
    routes.push_back({"DELETE", std::regex("/api/avatar"), [&s](const httplib::Request& req, httplib::Response& res,
                                                                const RouteParams&) { remove_current(s, req, res); }});
}
