#pragma once
// The WireGuard configuration text of one device profile.
#include <string>
#include <string_view>

struct WireguardConfInput {
    std::string_view private_key;
    std::string_view address_v4;
    std::string_view address_v6;
    std::string_view server_public_key;
    std::string_view endpoint_ip;
};

std::string render_wireguard_conf(const WireguardConfInput& in);

// Exit mode: the configuration of a profile that is a peer of the real exit.
// IPv4 only, and a DNS line only when the exit has a name server to name.
struct ExitConfInput {
    std::string_view private_key;
    std::string_view address_v4;
    std::string_view exit_public_key;
    std::string_view endpoint;  // HOST:PORT
    std::string_view dns;       // empty: no DNS line
};

std::string render_exit_wireguard_conf(const ExitConfInput& in);
