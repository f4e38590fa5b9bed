/*
 * Pulls the token out of an Authorization header and tests it against the live token set in
 * ServiceState, writing the 401 answer itself when the test fails.
 */
#include "bearer_auth.hpp"

#include "http_reply.hpp"

#include <cctype>

std::optional<std::string> bearer_token(const httplib::Request& req) {
    if (!req.has_header("Authorization")) return std::nullopt;
    const std::string value = req.get_header_value("Authorization");
    constexpr std::string_view scheme = "Bearer ";
    // The <= also rejects a bare "Bearer " with nothing after it, so a returned token is never
    // empty.
    if (value.size() <= scheme.size()) return std::nullopt;
    // The scheme name is case-insensitive.
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != std::tolower(static_cast<unsigned char>(scheme[i])))
            return std::nullopt;
    return value.substr(scheme.size());
}

bool check_bearer(const ServiceState& s, const httplib::Request& req, httplib::Response& res) {
    const auto token = bearer_token(req);
    if (token && s.tokens.contains(*token)) return true;
    res.set_header("WWW-Authenticate", "Bearer");
    reply_error(res, 401, token ? "session expired or revoked; sign in again" : "missing bearer token");
    return false;
}
