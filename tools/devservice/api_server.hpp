#pragma once
// The service API server: every route, JSON errors, request log, body limit.
#include "service_state.hpp"

#include <httplib.h>

void setup_api_server(httplib::Server& server, ServiceState& s);
