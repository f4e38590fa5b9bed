#pragma once
// The fixed list of exit locations this stand-in offers. All addresses are
// from the documentation ranges (RFC 5737), so nothing here points at a real host.
#include <span>
#include <string>
#include <string_view>

struct Location {
    std::string_view city;          // identity, together with kind
    std::string_view kind;          // "res" or "dc"
    std::string_view slug;          // ASCII city name used in device profile names
    std::string_view country;
    std::string_view country_code;  // lower case, names the flag picture
    std::string_view region;
    std::string_view org;           // network operator of the exit
    std::string_view exit_ip;       // the address the exit leaves from
    std::string_view endpoint_ip;   // the WireGuard server the client talks to
};

std::span<const Location> location_catalog();

// "Germany — Berlin"
std::string location_label(const Location& loc);

// Caller's ordinary connection, answered by the geolocation endpoint while no
// tunnel is up.
struct HomeConnection {
    std::string_view ip, city, region, country, country_code, isp;
};
const HomeConnection& home_connection();
