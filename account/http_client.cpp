#include "account/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

#include "account/request_checks.h"
#include "platform/bounded_json.h"
#include "platform/locked.h"

namespace qv {
namespace {

std::atomic<long long> g_service_timeout_ms{120'000};
Locked<std::string> g_trusted_ca_file;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct Transfer {
  ReadBody read_body = ReadBody::Always;
  bool body_skipped = false;  // we ended the transfer after the head on purpose
  HttpResponse response;
  int block_status = 0;   // status of the header block being read
  bool block_location = false;
  bool head_done = false;  // the final response's head has arrived
  bool too_big = false;
  size_t max_body = kMaxAnswerBytes;
  std::vector<Header> block_headers;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->block_headers.clear();
    t->block_location = false;
    t->block_status = 0;
    const size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      for (size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        code = code * 10 + (line[i] - '0');
      }
      t->block_status = code;
    }
  } else if (line.empty()) {
    const bool redirect = t->block_status >= 300 && t->block_status < 400 && t->block_location;
    if (t->block_status >= 200 && !redirect) {
      t->head_done = true;
      t->response.status = t->block_status;
      t->response.headers = t->block_headers;
      const bool success = t->block_status <= 299;
      if (t->read_body == ReadBody::Never || (t->read_body == ReadBody::OnSuccess && !success)) {
        t->body_skipped = true;
        return 0;  // ends the transfer here
      }
    }
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    Header h{std::string(line.substr(0, colon)), std::string(value)};
    if (iequals(h.name, "location")) t->block_location = true;
    t->block_headers.push_back(std::move(h));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->response.body.size() + size * n > t->max_body) {
    t->too_big = true;
    return 0;
  }
  t->response.body.append(data, size * n);
  return size * n;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

ClientSettings make_client() {
  return ClientSettings{std::chrono::milliseconds(g_service_timeout_ms.load()), true};
}

void set_service_timeout(std::chrono::milliseconds timeout) { g_service_timeout_ms.store(timeout.count()); }

void set_trusted_ca_file(std::string path) { g_trusted_ca_file.set(std::move(path)); }

std::string json_body(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string method_for(std::string_view name) {
  if (name == "PUT" || name == "DELETE" || name == "POST") return std::string(name);
  return "GET";
}

std::expected<HttpResponse, std::string> http_send(const ClientSettings& client, const HttpRequest& request) {
  global_init();
  if (auto problem = url_problem(request.url)) {
    return std::unexpected("builder error: " + *problem);
  }
  for (const auto& h : request.headers) {
    if (!header_value_allowed(h.value) || !header_value_allowed(h.name) || h.name.empty() ||
        h.name.find(':') != std::string::npos) {
      return std::unexpected(std::string("builder error: invalid header value"));
    }
  }
  const std::string url = normalize_url(request.url);
  const std::string send_error = "error sending request for url (" + url + ")";

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("builder error: http client"));
  CURL* h = curl.get();
  Transfer t;
  t.read_body = request.read_body;
  t.max_body = request.max_body;

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(client.timeout.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Follow redirects like common clients do; libcurl never carries our
  // Authorization header to another host, port or scheme.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  if (!client.use_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
  // A proxy's reply to the tunnel request (CONNECT) is the proxy's, not the
  // service's: keep it out of the head we read, so only the answer of the
  // server the URL names can ever count as one.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (const std::string ca = g_trusted_ca_file.get(); !ca.empty()) {
    // Tests only: this authority alone is trusted; every other check stays.
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const std::string method = method_for(request.method);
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
    if (iequals(hd.name, "content-type")) has_content_type = true;
    list = curl_slist_append(list, (hd.name + ": " + hd.value).c_str());
  }
  // libcurl would label a bare POST as a form; send no content type at all.
  if (!has_content_type) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !t.body_skipped) {
    if (!t.head_done) {
      if (rc == CURLE_URL_MALFORMAT) return std::unexpected(std::string("builder error: invalid URL"));
      return std::unexpected(send_error);
    }
    t.response.body_error = kBodyError;
  }
  // 407 is only ever sent by a proxy (a forwarding one, for plain http):
  // the request never reached the service.
  if (t.response.status == 407) return std::unexpected(send_error);
  return std::move(t.response);
}

std::expected<HttpResponse, std::string> send_authed(AppState& state, std::string_view method,
                                                     std::string_view path, std::optional<Json> body) {
  const std::string base = state.base.get();
  const std::string token = state.token.get();
  if (base.empty() || token.empty()) return std::unexpected(std::string("not logged in"));
  HttpRequest req;
  req.method = method_for(method);
  req.url = base + std::string(path);
  req.headers.push_back({"Authorization", "Bearer " + token});
  if (body) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = json_body(*body);
  }
  return http_send(make_client(), req);
}

std::expected<Json, std::string> json_or_error(HttpResponse response) {
  if (response.body_error) return std::unexpected(*response.body_error);
  Json value = parse_outside_json(response.body);
  // The reader tolerates a leading byte-order mark; a JSON answer carries none.
  if (value.is_discarded() || response.body.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(std::string(kDecodeError));
  }
  if (response.status >= 200 && response.status <= 299) return value;
  if (value.is_object()) {
    if (auto it = value.find("error"); it != value.end() && it->is_string()) {
      return std::unexpected(it->get<std::string>());
    }
  }
  return std::unexpected(std::string("api error"));
}

}  // namespace qv
