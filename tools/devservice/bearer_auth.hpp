#pragma once
// The bearer-token check shared by every endpoint that needs a signed-in user.
#include "service_state.hpp"

#include <httplib.h>

#include <optional>
#include <string>

// The token of an "Authorization: Bearer <token>" header, if there is one.
std::optional<std::string> bearer_token(const httplib::Request& req);

// True when the request carries a live token. Caller holds s.mutex. On false
// the answer is already a 401 JSON error.
bool check_bearer(const ServiceState& s, const httplib::Request& req, httplib::Response& res);
