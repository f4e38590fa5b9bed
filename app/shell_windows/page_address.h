#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The path of an address inside the page's own origin ("/app.js" for
// "qv://app/app.js?x#y"), or nothing for any other address.
std::optional<std::string> page_path_of(std::wstring_view uri);

// Whether an address is inside the page's own origin, qv://app/...
inline bool is_page_address(std::wstring_view uri) { return page_path_of(uri).has_value(); }

}  // namespace qv
