#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace qv {

// The origin of an absolute URL as a policy source: scheme and host in lower
// case, the port only when it is not the scheme's default, no user, path,
// query or fragment. Anything that is not an absolute http(s) URL with a host,
// or that would break the policy's syntax, gives an error text.
std::expected<std::string, std::string> url_origin(std::string_view url);

// The page's Content-Security-Policy: five directives in a fixed order. The
// hosts are the ones the program itself talks to, named by origin only.
std::expected<std::string, std::string> content_policy(std::string_view api_base,
                                                       std::string_view flag_host,
                                                       std::string_view geo_endpoint);

}  // namespace qv
