#pragma once
// Writing answers: JSON bodies (never throwing on odd text), error objects,
// and the one-line request log on standard error.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// Serialises without ever throwing: bytes that are not UTF-8 become U+FFFD.
std::string json_text(const nlohmann::json& value);

void reply_json(httplib::Response& res, int status, const nlohmann::json& body);
void reply_error(httplib::Response& res, int status, std::string_view message);

// Raw request path (percent-encoding intact), without query or fragment.
std::string raw_path(const httplib::Request& req);

// Printable form of client-supplied text for the log: control bytes escaped.
std::string log_safe(std::string_view text);

// "[devservice] <tag> METHOD PATH STATUS" on standard error; never headers or bodies.
void log_request(std::string_view tag, const httplib::Request& req, const httplib::Response& res);

// Fills the body of an answer httplib produced on its own (parse failure,
// payload too large, ...) with a JSON error object.
void fill_error_body(const httplib::Request& req, httplib::Response& res);
