#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The value of the `charset` parameter of a Content-Type header ("text/plain;
// charset=\"UTF-8\"" gives "UTF-8"), unquoted, as sent; none when absent.
std::optional<std::string> content_type_charset(std::string_view content_type);

}  // namespace qv
