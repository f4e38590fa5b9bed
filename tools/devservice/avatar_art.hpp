#pragma once
// The built-in avatar pictures (small SVG drawings), offered to every user.
#include <optional>
#include <span>
#include <string_view>

// Built-in avatar names in the order they are offered; "ghost" is the default.
std::span<const std::string_view> builtin_avatar_names();
std::optional<std::string_view> builtin_avatar_svg(std::string_view name);
