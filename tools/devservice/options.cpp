#include "options.hpp"

#include <charconv>

namespace {

std::expected<int, std::string> parse_int(const std::string& flag, const std::string& text, int lo, int hi) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value < lo || value > hi)
        return std::unexpected(flag + " needs a whole number from " + std::to_string(lo) + " to " +
                               std::to_string(hi) + ", got \"" + text + "\"");
    return value;
}

}  // namespace

const char* usage_text() {
    return "usage: qv-devservice [--port N] [--geo-port N] [--user NAME] [--password PW] [--exit-delay-ms N]\n"
           "  --port N           API port on 127.0.0.1 (default 8787, 0 = any free port)\n"
           "  --geo-port N       geolocation endpoint port (default 8788, 0 = any free port)\n"
           "  --user NAME        account name (default demo)\n"
           "  --password PW      account password (default demo)\n"
           "  --exit-delay-ms N  delay before a connected exit's address is known (default 3000)\n";
}

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        if (a != "--port" && a != "--geo-port" && a != "--user" && a != "--password" && a != "--exit-delay-ms")
            return std::unexpected("unknown option \"" + a + "\"");
        if (i + 1 >= args.size()) return std::unexpected(a + " needs a value");
        const std::string& v = args[++i];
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
        } else {
            if (v.empty()) return std::unexpected("--password must not be empty");
            o.password = v;
        }
    }
    if (o.port != 0 && o.port == o.geo_port) return std::unexpected("--port and --geo-port must differ");
    return o;
}
