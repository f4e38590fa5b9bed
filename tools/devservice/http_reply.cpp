/*
 * Shared helpers that every route uses to write JSON answers with no-store caching, fill in bodies
 * for errors httplib raises, and log one sanitized line per request.
 */
#include "http_reply.hpp"

#include <cstdio>
#include <mutex>

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void reply_json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json_text(body), "application/json; charset=utf-8");
}

void reply_error(httplib::Response& res, int status, std::string_view message) {
    reply_json(res, status, nlohmann::json{{"error", std::string(message)}});
}

std::string raw_path(const httplib::Request& req) {
    const std::string& t = req.target;
    // "/api/x?y=1" gives "/api/x"; a target with neither mark is kept whole.
    return t.substr(0, t.find_first_of("?#"));
}

std::string log_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // A newline becomes \x0a; bytes from 0x80 up pass through unchanged.
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void log_request(std::string_view tag, const httplib::Request& req, const httplib::Response& res) {
    // Shared by every caller, so concurrent log lines do not interleave; the line is built before
    // locking to keep the lock short.
    static std::mutex log_mutex;
    const std::string line = "[devservice] " + std::string(tag) + " " + log_safe(req.method) + " " +
                             log_safe(raw_path(req)) + " " + std::to_string(res.status) + "\n";
    std::lock_guard lock(log_mutex);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void fill_error_body(const httplib::Request&, httplib::Response& res) {
    // A body already written by a handler is kept; only empty ones get the generic text, e.g. 413
    // gives "request body too large".
    if (!res.body.empty()) return;
    std::string text;
    switch (res.status) {
        case 400: text = "malformed request"; break;
        case 404: text = "not found"; break;
        case 413: text = "request body too large"; break;
        case 414: text = "request path too long"; break;
        default: text = "request failed with HTTP " + std::to_string(res.status); break;
    }
    reply_error(res, res.status, text);
}
