#pragma once
// Command-line options of qv-devservice.
#include "tunnel_subnet.hpp"

#include <expected>
#include <string>
#include <vector>

// Exit mode: device profiles are peers of a real WireGuard exit.
struct ExitOptions {
    std::string interface;  // the exit's WireGuard interface; empty: no exit mode
    std::string endpoint;   // HOST:PORT clients put in [Peer] Endpoint
    std::string address;    // the exit's internet address
    TunnelSubnet subnet{(10u << 24) | (201u << 16), 24};  // 10.201.0.0/24
    std::string netns;      // run wg inside this network namespace; empty: our own
    std::string dns;        // the name server every profile names; empty: no DNS line
};

struct Options {
    int port = 8787;      // API port; 0 picks a free one
    int geo_port = 8788;  // geolocation endpoint port; 0 picks a free one
    std::string user = "demo";
    std::string password = "demo";
    int exit_delay_ms = 3000;  // how long after a connect the exit becomes known (not in exit mode)
    ExitOptions exit;
    bool help = false;
};

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);
const char* usage_text();
