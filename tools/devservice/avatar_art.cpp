/*
 * Holds the six built-in avatar drawings as compile-time string constants and answers two
 * questions about them: which names exist, in table order, and what SVG a name maps to. The SVG
 * text is assembled by joining adjacent literals, so no string is built at run time. Both
 * functions return views into static storage that stay valid for the program's life. Lookups are
 * linear over the small table and match names exactly.
 */
#include "avatar_art.hpp"

#include <array>
#include <utility>

namespace {

// Wraps a drawing's elements in a 64 x 64 root element; the body must itself be a string literal
// so the three pieces join at compile time.
#define QV_SVG(body) \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\" width=\"64\" height=\"64\">" body "</svg>"

// Order here is the order builtin_avatar_names offers; the first entry, "ghost", is the name the
// avatar routes fall back to when an uploaded picture is removed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> avatars{{
    {"ghost", QV_SVG("<rect width=\"64\" height=\"64\" rx=\"32\" fill=\"#E8E6F8\"/>"
                     "<path d=\"M18,50V28a14,14 0 0 1 28,0V50l-5,-4-4.5,4-4.5,-4-4.5,4-4.5,-4Z\" fill=\"#fff\" "
                     "stroke=\"#5B54C8\" stroke-width=\"2.5\" stroke-linejoin=\"round\"/>"
                     "<circle cx=\"27\" cy=\"29\" r=\"3\" fill=\"#2B2760\"/><circle cx=\"37\" cy=\"29\" r=\"3\" fill=\"#2B2760\"/>")},
    {"fox", QV_SVG("<rect width=\"64\" height=\"64\" rx=\"32\" fill=\"#FFE7D1\"/>"
                   "<path d=\"M14,16 26,26H38L50,16 48,38 32,52 16,38Z\" fill=\"#F07A1F\"/>"
                   "<path d=\"M22,38 32,46 42,38 32,42Z\" fill=\"#fff\"/>"
                   "<circle cx=\"25\" cy=\"33\" r=\"2.5\" fill=\"#222\"/><circle cx=\"39\" cy=\"33\" r=\"2.5\" fill=\"#222\"/>"
                   "<circle cx=\"32\" cy=\"44\" r=\"2\" fill=\"#222\"/>")},
    {"owl", QV_SVG("<rect width=\"64\" height=\"64\" rx=\"32\" fill=\"#E3F1E4\"/>"
                   "<ellipse cx=\"32\" cy=\"36\" rx=\"16\" ry=\"18\" fill=\"#8A6A4A\"/>"
                   "<circle cx=\"25\" cy=\"31\" r=\"6\" fill=\"#fff\"/><circle cx=\"39\" cy=\"31\" r=\"6\" fill=\"#fff\"/>"
                   "<circle cx=\"25\" cy=\"31\" r=\"3\" fill=\"#222\"/><circle cx=\"39\" cy=\"31\" r=\"3\" fill=\"#222\"/>"
                   "<path d=\"M29,37 32,42 35,37Z\" fill=\"#F2B233\"/>"
                   "<path d=\"M17,20 23,24M47,20 41,24\" stroke=\"#8A6A4A\" stroke-width=\"4\" stroke-linecap=\"round\"/>")},
    {"cat", QV_SVG("<rect width=\"64\" height=\"64\" rx=\"32\" fill=\"#E4ECF7\"/>"
                   "<path d=\"M16,22 22,12 28,20H36L42,12 48,22V40a16,14 0 0 1 -32,0Z\" fill=\"#6B7280\"/>"
                   "<circle cx=\"26\" cy=\"32\" r=\"2.5\" fill=\"#A3E635\"/><circle cx=\"38\" cy=\"32\" r=\"2.5\" fill=\"#A3E635\"/>"
                   "<path d=\"M30,39 32,41 34,39\" stroke=\"#F9A8D4\" stroke-width=\"2\" fill=\"none\"/>"
                   "<path d=\"M12,37H24M12,42H24M40,37H52M40,42H52\" stroke=\"#D1D5DB\" stroke-width=\"1\"/>")},
    {"robot", QV_SVG("<rect width=\"64\" height=\"64\" rx=\"32\" fill=\"#E0F2FE\"/>"
                     "<rect x=\"17\" y=\"20\" width=\"30\" height=\"26\" rx=\"5\" fill=\"#64748B\"/>"
                     "<rect x=\"22\" y=\"27\" width=\"7\" height=\"7\" rx=\"1.5\" fill=\"#38BDF8\"/>"
                     "<rect x=\"35\" y=\"27\" width=\"7\" height=\"7\" rx=\"1.5\" fill=\"#38BDF8\"/>"
                     "<rect x=\"25\" y=\"39\" width=\"14\" height=\"3\" rx=\"1.5\" fill=\"#CBD5E1\"/>"
                     "<path d=\"M32,20V13\" stroke=\"#64748B\" stroke-width=\"2.5\"/><circle cx=\"32\" cy=\"12\" r=\"3\" fill=\"#F43F5E\"/>")},
    {"cactus", QV_SVG("<rect width=\"64\" height=\"64\" rx=\"32\" fill=\"#FEF3C7\"/>"
                      "<path d=\"M32,50V16\" stroke=\"#16A34A\" stroke-width=\"10\" stroke-linecap=\"round\"/>"
                      "<path d=\"M20,26V34H32M44,22V30H32\" stroke=\"#16A34A\" stroke-width=\"6\" stroke-linecap=\"round\" "
                      "stroke-linejoin=\"round\" fill=\"none\"/>"
                      "<rect x=\"22\" y=\"48\" width=\"20\" height=\"8\" rx=\"2\" fill=\"#C2410C\"/>")},
}};

#undef QV_SVG

// Built once at compile time by an immediately invoked lambda that copies each entry's name, so
// builtin_avatar_names can hand out a span without allocating; its size follows avatars
// automatically.
constexpr std::array<std::string_view, avatars.size()> names = [] {
    std::array<std::string_view, avatars.size()> out{};
    for (std::size_t i = 0; i < avatars.size(); ++i) out[i] = avatars[i].first;
    return out;
}();

}  // namespace

std::span<const std::string_view> builtin_avatar_names() { return names; }

// Exact, case-sensitive comparison; an unknown or empty name gives nullopt, which the asset route
// turns into a search of the uploads list.
std::optional<std::string_view> builtin_avatar_svg(std::string_view name) {
    for (const auto& [n, svg] : avatars)
        if (n == name) return svg;
    return std::nullopt;
}
