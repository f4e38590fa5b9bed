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
