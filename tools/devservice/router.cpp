#include "router.hpp"

#include "http_reply.hpp"
#include "percent_decode.hpp"

void dispatch(const RouteTable& routes, const httplib::Request& req, httplib::Response& res) {
    const std::string path = raw_path(req);
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    std::string allowed;
    for (const Route& route : routes) {
        std::smatch m;
        if (!std::regex_match(path, m, route.pattern)) continue;
        if (route.method != method) {
            if (allowed.find(route.method) == std::string::npos) allowed += (allowed.empty() ? "" : ", ") + route.method;
            continue;
        }
        RouteParams params;
        for (std::size_t i = 1; i < m.size(); ++i) {
            auto decoded = percent_decode(m[i].str());
            if (!decoded) return reply_error(res, 400, decoded.error());
            params.push_back(std::move(*decoded));
        }
        return route.handler(req, res, params);
    }
    if (!allowed.empty()) {
        res.set_header("Allow", allowed);
        return reply_error(res, 405, "method " + req.method + " not allowed here");
    }
    reply_error(res, 404, "no such endpoint");
}

void install_router(httplib::Server& server, std::shared_ptr<const RouteTable> routes) {
    // httplib matches its patterns against the decoded path, which may hold a
    // decoded line break; "[\s\S]*" accepts it where ".*" would not.
    const std::string any = R"([\s\S]*)";
    auto handler = [routes](const httplib::Request& req, httplib::Response& res) { dispatch(*routes, req, res); };
    // A POST without Content-Length or chunked body has no body at all (some
    // clients send a bare POST for /api/logout); httplib would refuse it with
    // 400, so such requests are answered before it tries to read content.
    server.set_pre_routing_handler([routes](const httplib::Request& req, httplib::Response& res) {
        const bool may_carry_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
        if (!may_carry_body || req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
            return httplib::Server::HandlerResponse::Unhandled;
        dispatch(*routes, req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Get(any, handler);
    server.Post(any, handler);
    server.Put(any, handler);
    server.Patch(any, handler);
    server.Delete(any, handler);
    server.Options(any, handler);
}
