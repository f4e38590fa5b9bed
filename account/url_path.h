#pragma once
#include <string>
#include <string_view>

namespace qv {

// Percent-encodes a name as one URL path segment: only unreserved characters
// stay as they are, so "/", "?", "#", "%" and ".." can't change the endpoint.
std::string path_segment(std::string_view name);

}  // namespace qv
