#pragma once
// The API's routes, grouped by subject; each adder appends to the table.
#include "router.hpp"
#include "service_state.hpp"

#include <nlohmann/json.hpp>

void add_account_routes(RouteTable& routes, ServiceState& s);
void add_avatar_routes(RouteTable& routes, ServiceState& s);
void add_location_routes(RouteTable& routes, ServiceState& s);
void add_profile_routes(RouteTable& routes, ServiceState& s);
void add_asset_routes(RouteTable& routes, ServiceState& s);

// The answer of GET /api/me (also of the PUT and the avatar calls). Caller holds s.mutex.
nlohmann::json me_json(const ServiceState& s);
