/*
 * Serves the embedded page under the app scheme. on_page_request checks that the request lies
 * inside the app origin, picks the asset by path (falling back to the index page), decodes it and
 * answers with a body that owns the decoded bytes. register_page_scheme installs that handler with
 * the policy string as its user data and marks the scheme secure and CORS-enabled. is_app_uri is
 * the prefix test that this handler, the navigation guard and the page bridge share.
 */
#include "app/shell/page_scheme.h"

#include <libsoup/soup.h>

#include <cstring>
#include <string_view>

#include "app/app_identity.h"
#include "app/shell/embedded_assets.h"
#include "platform/log.h"

namespace qv {
namespace {

// Every failure is reported as not-found, with the given text as the message.
void fail_request(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer user_data) {
  // The caller's string from register_page_scheme, read in place, so it must still be alive.
  const auto* policy = static_cast<const std::string*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri)) {
    fail_request(request, "not part of the app");
    return;
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is looked up as the empty path, which matches nothing and so takes
  // the fallback.
  const EmbeddedAsset* asset = find_asset(page_assets(), path ? path : "");
  // The page asks only for its three files; anything else gets the page itself.
  if (!asset) asset = find_asset(page_assets(), "/index.html");
  if (!asset) {
    fail_request(request, "the page is missing from the program");
    return;
  }
  auto bytes = asset_bytes(*asset);
  if (!bytes) {
    log_line("shell: " + bytes.error());
    fail_request(request, bytes.error());
    return;
  }

  const gsize length = bytes->size();
  // The string moves to the heap so GBytes can hand out its data without a copy; the free function
  // deletes it once the stream and the response let go of the bytes. length is taken before the
  // move.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), length,
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  // The stream holds its own reference to the bytes.
  g_bytes_unref(body);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  // Setting headers replaces the response's MIME type, so the content type
  // goes into the headers too; without it the script and stylesheet are refused.
  const std::string type = content_type_for(asset->path);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  // Only the HTML page gets the policy, which then governs the scripts and stylesheets it loads.
  if (std::string_view(asset->path).ends_with(".html")) {
    soup_message_headers_replace(headers, "Content-Security-Policy", policy->c_str());
  }
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  const std::string prefix = std::string(kPageOrigin) + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

void register_page_scheme(WebKitWebContext* context, const std::string& content_policy) {
  // The const_cast only fits the gpointer parameter, since the handler reads the string as const.
  // With no destroy notify, the string is never freed here.
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request,
                                         const_cast<std::string*>(&content_policy), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace qv
