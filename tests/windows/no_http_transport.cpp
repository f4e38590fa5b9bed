// Linked into the Windows unit tests only while the HTTP client has no
// Windows transport: account/geo.cpp holds both the address checks the unit
// tests cover and the geolocation request, so the request must resolve to
// something. No unit test sends a request; if one ever does, it fails
// loudly with this text instead of passing.
#include "account/http_client.h"

namespace qv {

std::expected<HttpResponse, std::string> http_send(const ClientSettings&, const HttpRequest&) {
  return std::unexpected(std::string("this test build has no HTTP transport"));
}

}  // namespace qv
