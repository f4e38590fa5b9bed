/*
 * A compile-time table of exit locations and one home connection, handed out read-only:
 * location_catalog gives a span over the table, location_label formats one row, and
 * home_connection returns the home record. Other code refers to rows by their index in this table,
 * as a profile's stored location does, so reordering or inserting rows changes what stored indices
 * mean.
 */
#include "location_catalog.hpp"

#include <array>

namespace {

// Residential exits use 198.51.100.0/24, datacenter exits 203.0.113.0/24,
// WireGuard servers 192.0.2.0/24.
constexpr std::array<Location, 23> catalog{{
    {"Berlin", "res", "berlin", "Germany", "de", "Berlin", "Spree Kabel GmbH", "198.51.100.11", "192.0.2.11"},
    {"Berlin", "dc", "berlin", "Germany", "de", "Berlin", "Havelhost Datacenter", "203.0.113.11", "192.0.2.12"},
    {"Frankfurt", "dc", "frankfurt", "Germany", "de", "Hesse", "Mainlink Colocation", "203.0.113.12", "192.0.2.13"},
    {"Amsterdam", "res", "amsterdam", "Netherlands", "nl", "North Holland", "Polder Breedband B.V.", "198.51.100.21", "192.0.2.21"},
    {"Amsterdam", "dc", "amsterdam", "Netherlands", "nl", "North Holland", "Grachten Hosting B.V.", "203.0.113.21", "192.0.2.22"},
    {"London", "res", "london", "United Kingdom", "gb", "England", "Thames Fibre Ltd", "198.51.100.31", "192.0.2.31"},
    {"London", "dc", "london", "United Kingdom", "gb", "England", "Docklands Compute Ltd", "203.0.113.31", "192.0.2.32"},
    {"Paris", "res", "paris", "France", "fr", "Île-de-France", "Seine Télécom", "198.51.100.41", "192.0.2.41"},
    {"Madrid", "res", "madrid", "Spain", "es", "Madrid", "Meseta Fibra S.L.", "198.51.100.51", "192.0.2.51"},
    {"Milan", "dc", "milan", "Italy", "it", "Lombardy", "Navigli Cloud S.r.l.", "203.0.113.61", "192.0.2.61"},
    {"Stockholm", "dc", "stockholm", "Sweden", "se", "Stockholm County", "Skärgård Hosting AB", "203.0.113.71", "192.0.2.71"},
    {"Warsaw", "res", "warsaw", "Poland", "pl", "Masovia", "Wisła Net Sp. z o.o.", "198.51.100.81", "192.0.2.81"},
    {"Zurich", "dc", "zurich", "Switzerland", "ch", "Zurich", "Limmat Datacenter AG", "203.0.113.91", "192.0.2.91"},
    {"New York", "res", "new-york", "United States", "us", "New York", "Hudson Cable Co.", "198.51.100.101", "192.0.2.101"},
    {"New York", "dc", "new-york", "United States", "us", "New York", "Gotham Racks Inc.", "203.0.113.101", "192.0.2.102"},
    {"Dallas", "dc", "dallas", "United States", "us", "Texas", "Trinity Hosting LLC", "203.0.113.111", "192.0.2.111"},
    {"Los Angeles", "res", "los-angeles", "United States", "us", "California", "Pacific Coast Broadband", "198.51.100.121", "192.0.2.121"},
    {"Toronto", "res", "toronto", "Canada", "ca", "Ontario", "Lakeshore Internet Inc.", "198.51.100.131", "192.0.2.131"},
    {"Tokyo", "res", "tokyo", "Japan", "jp", "Tokyo", "Kanto Hikari K.K.", "198.51.100.141", "192.0.2.141"},
    {"Tokyo", "dc", "tokyo", "Japan", "jp", "Tokyo", "Sumida Compute K.K.", "203.0.113.141", "192.0.2.142"},
    {"Singapore", "dc", "singapore", "Singapore", "sg", "Central Singapore", "Merlion Hosting Pte. Ltd.", "203.0.113.151", "192.0.2.151"},
    {"Sydney", "res", "sydney", "Australia", "au", "New South Wales", "Harbour Broadband Pty Ltd", "198.51.100.161", "192.0.2.161"},
    {"São Paulo", "res", "sao-paulo", "Brazil", "br", "São Paulo", "Paulista Fibra Ltda.", "198.51.100.171", "192.0.2.171"},
}};

// Has static storage, so the reference home_connection returns stays valid for the whole run.
constexpr HomeConnection home{"192.0.2.200", "Leeds", "England", "United Kingdom", "gb", "Aire Valley Broadband"};

}  // namespace

// The span covers all 23 rows; an empty connect takes the first row of the wanted kind, so the
// order also decides the default location, e.g. with no city and no kind, Berlin's residential row
// at index 0.
std::span<const Location> location_catalog() { return catalog; }

std::string location_label(const Location& loc) {
    // The separator is an em dash given as a universal character name, so the label holds it as
    // multi-byte text and its byte length exceeds its character count.
    return std::string(loc.country) + " \u2014 " + std::string(loc.city);
}

const HomeConnection& home_connection() { return home; }
