// Pictures the page loads directly: avatars and country flags. No sign-in
// needed. Names are only ever looked up in memory, never used as paths.
#include "avatar_art.hpp"
#include "flag_art.hpp"
#include "http_reply.hpp"
#include "route_tables.hpp"

#include <algorithm>

namespace {

// Every picture answer goes through here; nosniff tells the browser to keep the declared type
// instead of guessing one from uploaded bytes.
void send_picture(httplib::Response& res, std::string body, const char* type, const char* cache) {
    res.status = 200;
    res.set_header("Cache-Control", cache);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(body), type);
}

void avatar(ServiceState& s, httplib::Response& res, const std::string& name) {
    // Built-in names are checked first and without the lock, since that table is constant. They
    // are cached for an hour, while uploads are sent no-cache because one can be deleted.
    if (auto svg = builtin_avatar_svg(name))
        return send_picture(res, std::string(*svg), "image/svg+xml", "public, max-age=3600");
    std::lock_guard lock(s.mutex);
    auto it = std::ranges::find(s.uploads, name, &Upload::name);
    if (it == s.uploads.end()) return reply_error(res, 404, "no such avatar");
    // The lock is still held here, so the bytes are copied into the answer before another request
    // can erase the upload.
    send_picture(res, it->bytes, it->content_type.c_str(), "no-cache");
}

void flag(httplib::Response& res, const std::string& code) {
    auto svg = flag_svg(code);
    if (!svg) return reply_error(res, 404, "no such flag");
    send_picture(res, std::string(*svg), "image/svg+xml", "public, max-age=86400");
}

}  // namespace

void add_asset_routes(RouteTable& routes, ServiceState& s) {
    routes.push_back({"GET", std::regex("/avatars/([^/]+)"),
                      [&s](const httplib::Request&, httplib::Response& res, const RouteParams& p) { avatar(s, res, p.at(0)); }});
    // Only two letters captured by this pattern reach flag(), and they become the lookup code.
    routes.push_back({"GET", std::regex("/flags/([a-z]{2})\\.svg"),
                      [](const httplib::Request&, httplib::Response& res, const RouteParams& p) { flag(res, p.at(0)); }});
}
