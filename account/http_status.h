#pragma once
#include <string>

namespace qv {

// "200 OK"; a code HTTP defines no phrase for reads "599 <unknown status code>".
std::string status_text(int code);

}  // namespace qv
