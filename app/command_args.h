#pragma once
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Readers for a command's arguments. Each gives the value or the complete
// rejection text: "invalid args `KEY` for command `CMD`: DETAIL".
std::expected<std::string, std::string> read_text(const nlohmann::json& args, std::string_view cmd,
                                                  std::string_view key);
std::expected<std::optional<std::string>, std::string> read_optional_text(const nlohmann::json& args,
                                                                          std::string_view cmd,
                                                                          std::string_view key);
// A missing key or null reads as false.
std::expected<bool, std::string> read_optional_bool(const nlohmann::json& args, std::string_view cmd,
                                                    std::string_view key);
std::expected<std::vector<std::uint8_t>, std::string> read_byte_list(const nlohmann::json& args,
                                                                     std::string_view cmd,
                                                                     std::string_view key);

}  // namespace qv
