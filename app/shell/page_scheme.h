#pragma once
#include <webkit2/webkit2.h>

#include <string>

namespace qv {

// Serves the embedded page from qv://app: each path is looked up in the asset
// table and answered decompressed with its content type; the HTML page also
// carries `content_policy` as its Content-Security-Policy. The scheme is
// registered as secure and CORS-enabled (not local, which would break the
// page's same-origin loads). `content_policy` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const std::string& content_policy);

// True for an address inside the page's own origin, qv://app/...
bool is_app_uri(const char* uri);

}  // namespace qv
