// The libcurl transport.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "account/ascii_case.h"
#include "account/http_transport.h"

namespace qv {
namespace {

struct Transfer {
  ReadBody read_body = ReadBody::Always;
  size_t max_body = 0;
  TransportAnswer answer;
  int block_status = 0;  // status of the header block being read
  bool block_location = false;
  bool head_done = false;  // the final answer's head has arrived
  std::vector<Header> block_headers;
};

// libcurl hands over the head of every answer on the way, redirects and
// 1xx included; only the block that is not followed any further counts.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (const auto code = status_line_code(line)) {
    t->block_headers.clear();
    t->block_location = false;
    t->block_status = *code;
  } else if (line.empty()) {
    const bool redirect = t->block_status >= 300 && t->block_status < 400 && t->block_location;
    if (t->block_status >= 200 && !redirect) {
      t->head_done = true;
      t->answer.status = t->block_status;
      t->answer.headers = t->block_headers;
      if (!body_wanted(t->read_body, t->block_status)) {
        t->answer.body_end = BodyEnd::Skipped;
        return 0;  // ends the transfer here
      }
    }
  } else if (auto h = header_line(line)) {
    if (ascii_iequals(h->name, "location")) t->block_location = true;
    t->block_headers.push_back(std::move(*h));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!take_body(t->answer, std::string_view(data, size * n), t->max_body)) return 0;
  return size * n;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<TransportAnswer, TransportError> transport_send(const TransportRequest& request) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(TransportError{TransportFailure::NoClient, "http client"});
  CURL* h = curl.get();
  Transfer t;
  t.read_body = request.read_body;
  t.max_body = request.max_body;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Follow redirects like common clients do; libcurl never carries our
  // Authorization header to another host, port or scheme.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  if (!request.use_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
  // A proxy's reply to the tunnel request (CONNECT) is the proxy's, not the
  // service's: keep it out of the head we read, so only the answer of the
  // server the URL names can ever count as one.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!request.trusted_ca_file.empty()) {
    // Tests only: this authority alone is trusted; every other check stays.
    curl_easy_setopt(h, CURLOPT_CAINFO, request.trusted_ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const std::string& method = request.method;
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  struct curl_slist* list = nullptr;
  bool has_content_type = false;
  for (const auto& hd : request.headers) {
    if (ascii_iequals(hd.name, "content-type")) has_content_type = true;
    list = curl_slist_append(list, (hd.name + ": " + hd.value).c_str());
  }
  // libcurl would label a bare POST as a form; send no content type at all.
  if (!has_content_type) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && t.answer.body_end != BodyEnd::Skipped) {
    if (!t.head_done) {
      if (rc == CURLE_URL_MALFORMAT) return std::unexpected(TransportError{TransportFailure::InvalidUrl, {}});
      return std::unexpected(TransportError{TransportFailure::NotSent, {}});
    }
    if (t.answer.body_end == BodyEnd::Whole) t.answer.body_end = BodyEnd::Cut;
  }
  return std::move(t.answer);
}

}  // namespace qv
