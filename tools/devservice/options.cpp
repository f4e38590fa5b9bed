/*
 * Turns the argument list into Options, checking each value as it is read and cross-checking the
 * exit-mode flags at the end. Every value-taking flag must be in valued_options and then passes
 * its own validator; the first problem ends parsing with an error text, which main prints above
 * the usage. Names and endpoints are held to small character sets since they end up in wg commands
 * and configuration text.
 */
#include "options.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace {

std::expected<int, std::string> parse_int(const std::string& flag, const std::string& text, int lo, int hi) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be consumed and fit in int: "80x" stops early, "" parses nothing and
    // "99999999999" sets an error code, so all three fail, as does any value outside lo..hi.
    if (text.empty() || ec != std::errc{} || ptr != end || value < lo || value > hi)
        return std::unexpected(flag + " needs a whole number from " + std::to_string(lo) + " to " +
                               std::to_string(hi) + ", got \"" + text + "\"");
    return value;
}

bool is_ip_address(const std::string& text, int family) {
    // inet_pton writes 4 bytes for IPv4 and 16 for IPv6, so one 16-byte buffer serves both; only
    // its return value is used.
    std::array<unsigned char, 16> raw{};
    return inet_pton(family, text.c_str(), raw.data()) == 1;
}

// A host name of letters, digits, hyphens and dots; nothing that could end a
// line of the configuration text or start another.
bool is_host_name(const std::string& text) {
    // 253 is the longest DNS name in text form; a leading dot or hyphen is refused, while inner
    // and trailing dots pass.
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.front() == '-') return false;
    return std::ranges::all_of(text, [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// "HOST:PORT" with an IPv4 address or host name, or "[IPv6]:PORT".
std::expected<void, std::string> check_endpoint(const std::string& text) {
    const auto bad = [&](const std::string& why) {
        return std::unexpected("--exit-endpoint needs HOST:PORT (" + why + "), got \"" + text + "\"");
    };
    // The last colon splits host from port, so "[::1]:51820" gives host "[::1]"; a bare IPv6
    // address would split inside itself and is refused below.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return bad("no :PORT");
    const std::string host = text.substr(0, colon);
    // parse_int's own message is dropped for the endpoint wording, so the flag name passed to it
    // never shows.
    if (!parse_int("port", text.substr(colon + 1), 1, 65535)) return bad("the port must be from 1 to 65535");
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        if (!is_ip_address(host.substr(1, host.size() - 2), AF_INET6)) return bad("not an IPv6 address in [ ]");
        return {};
    }
    // A colon still in an unbracketed host means an IPv6 address without brackets, e.g.
    // "::1:51820".
    if (host.find(':') != std::string::npos) return bad("an IPv6 address goes in [ ]");
    if (!is_host_name(host)) return bad("not an address or host name");
    return {};
}

// What wg and the kernel accept as an interface name.
bool is_interface_name(const std::string& text) {
    // 15 is the kernel's interface name limit, IFNAMSIZ less the terminating byte; "." and ".."
    // would name directory entries.
    if (text.empty() || text.size() > 15 || text == "." || text == "..") return false;
    return std::ranges::all_of(text, [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '=' || c == '+' || c == '.' || c == '-';
    });
}

// A namespace name is a file name under /var/run/netns.
bool is_netns_name(const std::string& text) {
    // A leading hyphen is refused so the name cannot be read as an option where it is passed to
    // ip; "." and ".." are no file name of their own.
    if (text.empty() || text.size() > 255 || text == "." || text == ".." || text.front() == '-') return false;
    return std::ranges::all_of(text, [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.' || c == '-';
    });
}

// This list and the branch chain below must match: the last else treats any listed flag not
// matched earlier as --exit-netns, so a new flag needs its own branch too.
constexpr std::array<std::string_view, 11> valued_options{"--port",          "--geo-port",      "--user",
                                                          "--password",      "--exit-delay-ms", "--exit-interface",
                                                          "--exit-endpoint", "--exit-address",  "--exit-subnet",
                                                          "--exit-netns",    "--exit-dns"};

}  // namespace

const char* usage_text() {
    return "usage: qv-devservice [--port N] [--geo-port N] [--user NAME] [--password PW] [--exit-delay-ms N]\n"
           "                     [--exit-interface IFACE --exit-endpoint HOST:PORT --exit-address ADDR\n"
           "                      [--exit-subnet NET/LEN] [--exit-netns NS] [--exit-dns ADDR]]\n"
           "  --port N           API port on 127.0.0.1 (default 8787, 0 = any free port)\n"
           "  --geo-port N       geolocation endpoint port (default 8788, 0 = any free port)\n"
           "  --user NAME        account name (default demo)\n"
           "  --password PW      account password (default demo)\n"
           "  --exit-delay-ms N  delay before a connected exit's address is known (default 3000;\n"
           "                     not used in exit mode)\n"
           "exit mode: device profiles are peers of a real WireGuard exit\n"
           "  --exit-interface IFACE    the exit's WireGuard interface; profiles are added to it and\n"
           "                            removed from it with `wg set`\n"
           "  --exit-endpoint HOST:PORT where clients reach the exit ([Peer] Endpoint); required\n"
           "  --exit-address ADDR       the exit's internet address, shown as a connected location's\n"
           "                            exit once the profile's peer has had a handshake; required\n"
           "  --exit-subnet NET/LEN     tunnel subnet (default 10.201.0.0/24): the exit is its first\n"
           "                            address, profiles get the next free ones, one /32 each\n"
           "  --exit-netns NS           run wg as `ip netns exec NS wg ...` (an exit interface in\n"
           "                            another network namespace)\n"
           "  --exit-dns ADDR           a name server behind the exit, named in every profile's\n"
           "                            DNS line (default: no DNS line)\n";
}

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> exit_details;  // exit-mode options given, for the check at the end
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help is only noted, so a bad option after it still fails instead of printing help.
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        if (std::ranges::find(valued_options, a) == valued_options.end())
            return std::unexpected("unknown option \"" + a + "\"");
        // A flag given last has no value; this keeps args[++i] in range. A repeated flag just
        // overwrites the earlier value.
        if (i + 1 >= args.size()) return std::unexpected(a + " needs a value");
        const std::string& v = args[++i];
        // 0 is allowed and means any free port, as bind_local in main treats it.
        if (a == "--port" || a == "--geo-port") {
            auto n = parse_int(a, v, 0, 65535);
            if (!n) return std::unexpected(n.error());
            (a == "--port" ? o.port : o.geo_port) = *n;
        } else if (a == "--exit-delay-ms") {
            auto n = parse_int(a, v, 0, 3'600'000);
            if (!n) return std::unexpected(n.error());
            o.exit_delay_ms = *n;
        } else if (a == "--user") {
            if (v.empty()) return std::unexpected("--user must not be empty");
            o.user = v;
        } else if (a == "--password") {
            if (v.empty()) return std::unexpected("--password must not be empty");
            o.password = v;
        } else if (a == "--exit-interface") {
            if (!is_interface_name(v))
                return std::unexpected("--exit-interface needs an interface name (1 to 15 of a-z A-Z 0-9 _ = + . -), "
                                       "got \"" + v + "\"");
            o.exit.interface = v;
        } else if (a == "--exit-endpoint") {
            if (auto ok = check_endpoint(v); !ok) return std::unexpected(ok.error());
            o.exit.endpoint = v;
            // Exit-mode flags other than --exit-interface are recorded in order, so the end check
            // can name the first given without an interface.
            exit_details.push_back(a);
        } else if (a == "--exit-address") {
            if (!is_ip_address(v, AF_INET) && !is_ip_address(v, AF_INET6))
                return std::unexpected("--exit-address needs an IPv4 or IPv6 address, got \"" + v + "\"");
            o.exit.address = v;
            exit_details.push_back(a);
        } else if (a == "--exit-dns") {
            if (!is_ip_address(v, AF_INET) && !is_ip_address(v, AF_INET6))
                return std::unexpected("--exit-dns needs an IPv4 or IPv6 address, got \"" + v + "\"");
            o.exit.dns = v;
            exit_details.push_back(a);
        } else if (a == "--exit-subnet") {
            auto subnet = parse_tunnel_subnet(v);
            if (!subnet) return std::unexpected(subnet.error());
            o.exit.subnet = *subnet;
            exit_details.push_back(a);
        } else {
            // Only --exit-netns can reach this branch.
            if (!is_netns_name(v))
                return std::unexpected("--exit-netns needs a network namespace name (a-z A-Z 0-9 _ . -), got \"" +
                                       v + "\"");
            o.exit.netns = v;
            exit_details.push_back(a);
        }
    }
    // Two zeros each get a free port, so only equal non-zero ports clash, e.g. --port 9000
    // --geo-port 9000.
    if (o.port != 0 && o.port == o.geo_port) return std::unexpected("--port and --geo-port must differ");
    if (o.exit.interface.empty() && !exit_details.empty())
        return std::unexpected(exit_details.front() + " is for exit mode and needs --exit-interface");
    // Endpoint and address are required; the subnet keeps its default, and netns and dns may stay
    // empty.
    if (!o.exit.interface.empty() && o.exit.endpoint.empty())
        return std::unexpected("exit mode (--exit-interface) needs --exit-endpoint HOST:PORT");
    if (!o.exit.interface.empty() && o.exit.address.empty())
        return std::unexpected("exit mode (--exit-interface) needs --exit-address ADDR");
    return o;
}
