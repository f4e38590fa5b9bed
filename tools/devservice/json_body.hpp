#pragma once
// Reading a request body as a JSON object, and typed member access that
// never throws.
#include "service_state.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The body as a JSON object; an empty body counts as {} when allow_empty.
Result<nlohmann::json> json_object_body(const httplib::Request& req, bool allow_empty);

// Member `key`: none when absent or null; a 400 failure when present with
// another type than string.
Result<std::optional<std::string>> optional_string(const nlohmann::json& obj, const char* key);

std::string trim_blanks(std::string_view text);
// Number of Unicode characters in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);
bool has_control_chars(std::string_view text);
