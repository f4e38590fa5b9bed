#pragma once
#include <string_view>

namespace qv {

// Whether `text` is an IPv6 address in text form as the system's inet_pton
// reads it ("::1", "2001:db8::5", "::ffff:192.0.2.1"); no zone, no brackets.
bool parses_as_ipv6(std::string_view text);

}  // namespace qv
