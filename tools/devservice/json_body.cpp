/*
 * Turns a request body into a JSON object and checks text fields, reporting each problem as a
 * Failure with status 400 rather than throwing.
 */
#include "json_body.hpp"

Result<nlohmann::json> json_object_body(const httplib::Request& req, bool allow_empty) {
    // Without allow_empty an empty body is parsed like any other and fails as invalid JSON.
    if (req.body.empty() && allow_empty) return nlohmann::json::object();
    // With exceptions switched off, bad input yields a discarded value instead of a throw.
    auto value = nlohmann::json::parse(req.body, nullptr, false);
    if (value.is_discarded()) return std::unexpected(Failure{400, "request body is not valid JSON"});
    if (!value.is_object()) return std::unexpected(Failure{400, "request body must be a JSON object"});
    return value;
}

Result<std::optional<std::string>> optional_string(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(Failure{400, std::string("\"") + key + "\" must be a string"});
    return std::optional<std::string>{it->get<std::string>()};
}

std::string trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

bool has_control_chars(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}
