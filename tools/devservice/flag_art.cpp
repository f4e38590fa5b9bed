/*
 * Holds fifteen small country flags as compile-time SVG strings keyed by two-letter lower-case
 * code, and looks one up by exact match. Each drawing is built from layered shapes in a 30 x 20
 * box: later shapes paint over earlier ones, so bands come from drawing a full-size field and then
 * smaller rectangles on top. Shared pieces come from macros that are undefined again at the end,
 * so they stay private to this file.
 */
#include "flag_art.hpp"

#include <array>
#include <utility>

namespace {

// Root element for every flag, 30 by 20 user units; the body must be a string literal so it joins
// at compile time.
#define QV_SVG(body) \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 30 20\" width=\"30\" height=\"20\">" body "</svg>"

// Simplified union flag in a 30 x 20 box; reused in the Australian canton.
#define QV_UNION                                                                              \
    "<rect width=\"30\" height=\"20\" fill=\"#012169\"/>"                                     \
    "<path d=\"M0,0 30,20M30,0 0,20\" stroke=\"#fff\" stroke-width=\"4\"/>"                  \
    "<path d=\"M0,0 30,20M30,0 0,20\" stroke=\"#C8102E\" stroke-width=\"1.4\"/>"             \
    "<path d=\"M15,0V20M0,10H30\" stroke=\"#fff\" stroke-width=\"6\"/>"                      \
    "<path d=\"M15,0V20M0,10H30\" stroke=\"#C8102E\" stroke-width=\"3.4\"/>"

// Three horizontal bands come from a full field, then a 13.34-high and a 6.67-high rectangle on
// top: 0 to 6.67 takes the last colour, 6.67 to 13.34 the middle one and the rest the first.
// Vertical bands use widths 30, 20 and 10 the same way. The au entry nests a 15 x 10 svg with a 30
// x 20 viewBox, drawing the union at half size in the top-left corner.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> flags{{
    {"de", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#FFCE00\"/>"
                  "<rect width=\"30\" height=\"13.34\" fill=\"#DD0000\"/>"
                  "<rect width=\"30\" height=\"6.67\" fill=\"#000\"/>")},
    {"nl", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#21468B\"/>"
                  "<rect width=\"30\" height=\"13.34\" fill=\"#fff\"/>"
                  "<rect width=\"30\" height=\"6.67\" fill=\"#AE1C28\"/>")},
    {"fr", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#ED2939\"/>"
                  "<rect width=\"20\" height=\"20\" fill=\"#fff\"/>"
                  "<rect width=\"10\" height=\"20\" fill=\"#002395\"/>")},
    {"it", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#CE2B37\"/>"
                  "<rect width=\"20\" height=\"20\" fill=\"#fff\"/>"
                  "<rect width=\"10\" height=\"20\" fill=\"#009246\"/>")},
    {"es", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#AA151B\"/>"
                  "<rect y=\"5\" width=\"30\" height=\"10\" fill=\"#F1BF00\"/>")},
    {"pl", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#DC143C\"/>"
                  "<rect width=\"30\" height=\"10\" fill=\"#fff\"/>")},
    {"se", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#006AA7\"/>"
                  "<path d=\"M11,0V20M0,10H30\" stroke=\"#FECC02\" stroke-width=\"4\"/>")},
    {"ch", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#DA291C\"/>"
                  "<path d=\"M15,4V16M9,10H21\" stroke=\"#fff\" stroke-width=\"3.6\"/>")},
    {"gb", QV_SVG(QV_UNION)},
    {"us", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#fff\"/>"
                  "<path d=\"M0,0.77H30M0,3.85H30M0,6.92H30M0,10H30M0,13.08H30M0,16.15H30M0,19.23H30\" "
                  "stroke=\"#B22234\" stroke-width=\"1.54\"/>"
                  "<rect width=\"12\" height=\"10.77\" fill=\"#3C3B6E\"/>"
                  "<g fill=\"#fff\"><circle cx=\"2\" cy=\"2\" r=\".6\"/><circle cx=\"6\" cy=\"2\" r=\".6\"/>"
                  "<circle cx=\"10\" cy=\"2\" r=\".6\"/><circle cx=\"4\" cy=\"5.4\" r=\".6\"/>"
                  "<circle cx=\"8\" cy=\"5.4\" r=\".6\"/><circle cx=\"2\" cy=\"8.8\" r=\".6\"/>"
                  "<circle cx=\"6\" cy=\"8.8\" r=\".6\"/><circle cx=\"10\" cy=\"8.8\" r=\".6\"/></g>")},
    {"ca", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#D52B1E\"/>"
                  "<rect x=\"7.5\" width=\"15\" height=\"20\" fill=\"#fff\"/>"
                  "<path d=\"M15,4 16.2,7 18.5,6.2 17.6,10 19.5,10.4 16,13.2 16.4,15 15.3,14.6 15.3,17 "
                  "14.7,17 14.7,14.6 13.6,15 14,13.2 10.5,10.4 12.4,10 11.5,6.2 13.8,7Z\" fill=\"#D52B1E\"/>")},
    {"jp", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#fff\"/>"
                  "<circle cx=\"15\" cy=\"10\" r=\"6\" fill=\"#BC002D\"/>")},
    {"sg", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#fff\"/>"
                  "<rect width=\"30\" height=\"10\" fill=\"#EF3340\"/>"
                  "<circle cx=\"6.5\" cy=\"5\" r=\"3.2\" fill=\"#fff\"/>"
                  "<circle cx=\"7.8\" cy=\"5\" r=\"3.2\" fill=\"#EF3340\"/>"
                  "<g fill=\"#fff\"><circle cx=\"10\" cy=\"3\" r=\".5\"/><circle cx=\"12\" cy=\"4.3\" r=\".5\"/>"
                  "<circle cx=\"11.3\" cy=\"6.5\" r=\".5\"/><circle cx=\"8.9\" cy=\"6.5\" r=\".5\"/>"
                  "<circle cx=\"8.2\" cy=\"4.3\" r=\".5\"/></g>")},
    {"au", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#012169\"/>"
                  "<svg width=\"15\" height=\"10\" viewBox=\"0 0 30 20\">" QV_UNION "</svg>"
                  "<g fill=\"#fff\"><circle cx=\"7.5\" cy=\"15\" r=\"1.6\"/><circle cx=\"22.5\" cy=\"4\" r=\".8\"/>"
                  "<circle cx=\"19.5\" cy=\"9\" r=\".8\"/><circle cx=\"25.5\" cy=\"8\" r=\".8\"/>"
                  "<circle cx=\"22.5\" cy=\"16.5\" r=\".8\"/><circle cx=\"24\" cy=\"11.5\" r=\".5\"/></g>")},
    {"br", QV_SVG("<rect width=\"30\" height=\"20\" fill=\"#009C3B\"/>"
                  "<path d=\"M15,2 28,10 15,18 2,10Z\" fill=\"#FFDF00\"/>"
                  "<circle cx=\"15\" cy=\"10\" r=\"4.4\" fill=\"#002776\"/>"
                  "<path d=\"M10.8,9.2Q15,8.4 19.2,11\" stroke=\"#fff\" stroke-width=\".7\" fill=\"none\"/>")},
}};

#undef QV_UNION
#undef QV_SVG

}  // namespace

// Linear, case-sensitive search; the returned view points into static storage, and an unknown code
// gives nullopt, which the route answers with 404.
std::optional<std::string_view> flag_svg(std::string_view country_code) {
    for (const auto& [code, svg] : flags)
        if (code == country_code) return svg;
    return std::nullopt;
}
