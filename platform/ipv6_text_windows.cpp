#include "platform/ipv6_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace qv {

// Winsock's inet_pton parses text alone and needs no WSAStartup.
bool parses_as_ipv6(std::string_view text) {
  IN6_ADDR addr{};
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &addr) == 1;
}

}  // namespace qv
