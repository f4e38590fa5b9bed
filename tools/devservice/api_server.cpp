#include "api_server.hpp"

#include "http_reply.hpp"
#include "route_tables.hpp"

void setup_api_server(httplib::Server& server, ServiceState& s) {
    auto routes = std::make_shared<RouteTable>();
    add_account_routes(*routes, s);
    add_avatar_routes(*routes, s);
    add_location_routes(*routes, s);
    add_profile_routes(*routes, s);
    add_asset_routes(*routes, s);
    install_router(server, routes);
    // Room for the largest avatar plus slack; anything bigger is refused by
    // httplib before it is held in memory.
    server.set_payload_max_length(2 * max_avatar_bytes);
    server.set_error_handler(fill_error_body);
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) { log_request("api", req, res); });
}
