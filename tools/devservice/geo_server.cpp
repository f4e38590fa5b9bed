/*
 * Answers the geolocation endpoint from shared state: while a connection is up it describes that
 * connection's exit location, otherwise the fixed home connection, as one JSON object. Errors from
 * this server get their own success:false body instead of the API's error object.
 */
#include "geo_server.hpp"

#include "http_reply.hpp"

namespace {

nlohmann::json geo_answer(std::string_view ip, std::string_view city, std::string_view region,
                          std::string_view country, std::string_view country_code, std::string_view isp) {
    return {{"success", true},
            {"ip", std::string(ip)},
            {"type", ip.find(':') == std::string_view::npos ? "IPv4" : "IPv6"},
            {"city", std::string(city)},
            {"region", std::string(region)},
            {"country", std::string(country)},
            {"country_code", std::string(country_code)},
            {"connection", {{"isp", std::string(isp)}, {"org", std::string(isp)}}}};
}

}  // namespace

void setup_geo_server(httplib::Server& server, ServiceState& s) {
    server.Get("/", [&s](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(s.mutex);
        // The lock stays held while the answer is built, so the connection cannot change partway
        // through.
        if (s.connection) {
            const Location& loc = location_catalog()[s.connection->location];
            return reply_json(res, 200,
                              geo_answer(loc.exit_ip, loc.city, loc.region, loc.country, loc.country_code, loc.org));
        }
        const HomeConnection& home = home_connection();
        reply_json(res, 200, geo_answer(home.ip, home.city, home.region, home.country, home.country_code, home.isp));
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        reply_json(res, res.status, {{"success", false}, {"message", res.status == 404 ? "not found" : "bad request"}});
    });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) { log_request("geo", req, res); });
}
