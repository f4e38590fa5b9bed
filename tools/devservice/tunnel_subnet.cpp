/*
 * Parses and prints the exit's IPv4 tunnel subnet and maps host numbers to dotted addresses, all
 * on a network number kept in host byte order. parse_tunnel_subnet checks the address, the prefix
 * length and that no host bits are set, so host_address can simply add a host number to the
 * network.
 */
#include "tunnel_subnet.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace {

std::string dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

}  // namespace

std::expected<TunnelSubnet, std::string> parse_tunnel_subnet(std::string_view text) {
    const auto bad = [&](std::string_view why) {
        return std::unexpected("--exit-subnet needs an IPv4 network like 10.201.0.0/24 (" + std::string(why) +
                               "), got \"" + std::string(text) + "\"");
    };
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return bad("no /prefix length");
    const std::string address(text.substr(0, slash));
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return bad("not an IPv4 address before the /");

    const std::string_view length = text.substr(slash + 1);
    int prefix = 0;
    // from_chars stops at the first non-digit, so "24x" leaves end short of the text's end and is
    // refused; an empty length is refused too.
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), prefix);
    if (length.empty() || ec != std::errc{} || end != length.data() + length.size())
        return bad("the prefix length is not a number");
    // Shorter than /8 is no one's tunnel; /31 and /32 leave no room for a device.
    if (prefix < 8 || prefix > 30) return bad("the prefix length must be from 8 to 30");

    TunnelSubnet subnet{ntohl(parsed.s_addr), prefix};
    const std::uint32_t host_mask = (std::uint32_t{1} << (32 - prefix)) - 1;
    if ((subnet.network & host_mask) != 0)
        return bad("host bits are set; the network is " + dotted(subnet.network & ~host_mask) + "/" +
                   std::to_string(prefix));
    return subnet;
}

std::string subnet_text(const TunnelSubnet& subnet) {
    return dotted(subnet.network) + "/" + std::to_string(subnet.prefix);
}

// For /24 this is 2^8 - 2 = 254, the last host before the broadcast address.
std::uint32_t last_host(const TunnelSubnet& subnet) { return (std::uint32_t{1} << (32 - subnet.prefix)) - 2; }

std::string host_address(const TunnelSubnet& subnet, std::uint32_t host) { return dotted(subnet.network + host); }
