#pragma once
// Command-line options of qv-devservice.
#include <expected>
#include <string>
#include <vector>

struct Options {
    int port = 8787;      // API port; 0 picks a free one
    int geo_port = 8788;  // geolocation endpoint port; 0 picks a free one
    std::string user = "demo";
    std::string password = "demo";
    int exit_delay_ms = 3000;  // how long after a connect the exit becomes known
    bool help = false;
};

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);
const char* usage_text();
