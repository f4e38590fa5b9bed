#pragma once
// Small hand-drawn SVG country flags, served under /flags/<code>.svg.
#include <optional>
#include <string_view>

// The SVG document for a lower-case country code, or none when not drawn.
std::optional<std::string_view> flag_svg(std::string_view country_code);
