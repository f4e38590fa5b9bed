/*
 * Builds the text of a WireGuard configuration for one device profile: an [Interface] with its key
 * and addresses and a [Peer] for the server. It comes in two forms, dual-stack with fixed DNS, or
 * IPv4-only for the real exit.
 */
#include "wireguard_conf.hpp"

std::string render_wireguard_conf(const WireguardConfInput& in) {
    std::string out;
    out += "[Interface]\n";
    out += "PrivateKey = " + std::string(in.private_key) + "\n";
    out += "Address = " + std::string(in.address_v4) + "/32, " + std::string(in.address_v6) + "/128\n";
    // The exit's resolver sits at the first address of the tunnel network.
    out += "DNS = 10.66.0.1, fd66:5176::1\n";
    out += "\n[Peer]\n";
    out += "PublicKey = " + std::string(in.server_public_key) + "\n";
    // Routing every IPv4 and IPv6 address through the peer sends all traffic into the tunnel.
    out += "AllowedIPs = 0.0.0.0/0, ::/0\n";
    // Only the IP comes in and the port is fixed, unlike the exit form, whose endpoint already
    // carries HOST:PORT.
    out += "Endpoint = " + std::string(in.endpoint_ip) + ":51820\n";
    out += "PersistentKeepalive = 25\n";
    return out;
}

std::string render_exit_wireguard_conf(const ExitConfInput& in) {
    std::string out;
    out += "[Interface]\n";
    out += "PrivateKey = " + std::string(in.private_key) + "\n";
    out += "Address = " + std::string(in.address_v4) + "/32\n";
    if (!in.dns.empty()) out += "DNS = " + std::string(in.dns) + "\n";
    out += "\n[Peer]\n";
    out += "PublicKey = " + std::string(in.exit_public_key) + "\n";
    out += "Endpoint = " + std::string(in.endpoint) + "\n";
    out += "AllowedIPs = 0.0.0.0/0\n";
    out += "PersistentKeepalive = 25\n";
    return out;
}
