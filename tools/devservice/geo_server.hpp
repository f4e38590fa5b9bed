#pragma once
// The stand-in public IP-geolocation endpoint: GET / describes the caller's
// public address: the user's ordinary connection, or the exit while a
// connection is up (traffic then leaves through the tunnel).
#include "service_state.hpp"

#include <httplib.h>

void setup_geo_server(httplib::Server& server, ServiceState& s);
