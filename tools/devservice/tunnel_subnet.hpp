#pragma once
// The exit's tunnel subnet, "A.B.C.D/N": the exit holds the first host
// address, device profiles the ones after it, one /32 each.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

struct TunnelSubnet {
    std::uint32_t network = 0;  // host byte order, host bits zero
    int prefix = 24;
};

// Refuses anything but an IPv4 network with a prefix from 8 to 30 and no host
// bits set; the text says what is wrong.
std::expected<TunnelSubnet, std::string> parse_tunnel_subnet(std::string_view text);

// "A.B.C.D/N"
std::string subnet_text(const TunnelSubnet& subnet);

// Host numbers run from 1 (the exit) to last_host(); 0 is the network and
// last_host() + 1 the broadcast address.
std::uint32_t last_host(const TunnelSubnet& subnet);

// Dotted address of host number `host` in the subnet.
std::string host_address(const TunnelSubnet& subnet, std::uint32_t host);
