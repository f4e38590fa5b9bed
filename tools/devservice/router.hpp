#pragma once
// A small router over the raw request path. httplib's own routes see the
// decoded path, where a profile name holding "%2F" would turn into two
// segments; here each capture is one raw segment, percent-decoded afterwards.
#include <httplib.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using RouteParams = std::vector<std::string>;
using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&, const RouteParams&)>;

struct Route {
    std::string method;  // "GET" also answers HEAD
    std::regex pattern;  // matched against the whole raw path; captures are decoded
    RouteHandler handler;
};

using RouteTable = std::vector<Route>;

// Runs the matching route: unknown path 404, known path with another method
// 405 (with Allow), malformed escape 400; always a JSON error body.
void dispatch(const RouteTable& routes, const httplib::Request& req, httplib::Response& res);

// Sends every request of every method to dispatch().
void install_router(httplib::Server& server, std::shared_ptr<const RouteTable> routes);
