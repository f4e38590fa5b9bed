/*
 * Judges IPv6 text through the system's inet_pton, on a NUL-terminated copy.
 */
#include "platform/ipv6_text.h"

#include <arpa/inet.h>

#include <string>

namespace qv {

bool parses_as_ipv6(std::string_view text) {
  in6_addr addr{};
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &addr) == 1;
}

}  // namespace qv
