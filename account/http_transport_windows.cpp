// The WinHTTP transport. WinHTTP follows no redirect and reads no proxy
// variable here: both are done as the Linux build's libcurl does them, so
// that a request goes to the same places and fails with the same text on
// both systems. TLS is Schannel's, with the system's certificate store.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "account/ascii_case.h"
#include "account/http_transport.h"
#include "account/proxy_choice_windows.h"
#include "account/url_target_windows.h"
#include "platform/windows_text.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

struct CloseInternet {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, CloseInternet>;

TransportError not_sent() { return TransportError{TransportFailure::NotSent, {}}; }

// URL parts are ASCII by now (percent-encoded, international names refused).
std::wstring ascii_wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

// Header values and logins are bytes; UTF-8 is sent as such, anything else
// byte for byte.
std::wstring text_wide(std::string_view text) {
  if (auto wide = widen(text)) return *wide;
  std::wstring out;
  for (unsigned char c : text) out += static_cast<wchar_t>(c);
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

std::optional<std::string> environment_value(std::string_view name) {
  const std::wstring wide_name = ascii_wide(name);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed <= 1) return std::nullopt;  // unset, or set to nothing
  std::wstring value(needed, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  if (got == 0 || got >= needed) return std::nullopt;
  value.resize(got);
  return narrow(value);
}

// The time left of the request's budget; WinHTTP is given all of it for
// each step, so the whole exchange ends by the deadline as libcurl's does.
struct Budget {
  Clock::time_point deadline;

  int left_ms() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
  }
  // False once the time is up. The wait for the whole head has a limit of
  // its own besides the one for each receive.
  bool apply(HINTERNET request) const {
    const int ms = left_ms();
    DWORD head_ms = static_cast<DWORD>(ms);
    return ms > 0 && WinHttpSetTimeouts(request, ms, ms, ms, ms) &&
           WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms);
  }
};

// What one exchange with one server is: its headers, method and body.
struct Exchange {
  std::string method;
  const std::string* body = nullptr;  // none: no body at all
  std::vector<Header> headers;
};

bool offer_proxy_login(HINTERNET request, const ProxyChoice& proxy) {
  const std::wstring user = text_wide(proxy.user), password = text_wide(proxy.password);
  return WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                               password.c_str(), nullptr);
}

struct Opened {
  Internet session, connection, request;
};

std::expected<Opened, TransportError> open_request(const UrlTarget& target, const Exchange& exchange,
                                                    const ProxyChoice& proxy) {
  Opened o;
  // No agent name: libcurl sends no User-Agent either.
  if (proxy.direct) {
    o.session.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  } else {
    std::string where = proxy.ipv6 ? "[" + proxy.host + "]" : proxy.host;
    where += ":" + std::to_string(proxy.port);
    const std::wstring named = ascii_wide(where);
    o.session.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, named.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!o.session) return std::unexpected(TransportError{TransportFailure::NoClient, "http client"});
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(o.session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    // Systems before TLS 1.3 refuse the flag they do not know.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(o.session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }

  const std::wstring host = ascii_wide(target.host);
  o.connection.reset(WinHttpConnect(o.session.get(), host.c_str(), target.port, 0));
  if (!o.connection) return std::unexpected(not_sent());

  const std::wstring method = ascii_wide(exchange.method);
  const std::wstring path = ascii_wide(target.target);
  // The target is sent exactly as it was written: it is percent-encoded already.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (target.https) flags |= WINHTTP_FLAG_SECURE;
  o.request.reset(WinHttpOpenRequest(o.connection.get(), method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!o.request) return std::unexpected(not_sent());
  HINTERNET request = o.request.get();

  // Redirects are followed below, by libcurl's rules; cookies are kept by
  // neither client; the user's Windows sign-in is never offered to a server.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features) ||
      !WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon)) {
    return std::unexpected(TransportError{TransportFailure::NoClient, "http client"});
  }
  std::vector<Header> headers = exchange.headers;
  if (proxy.has_login) {
    // libcurl offers a proxy's login (Basic) without waiting to be asked. A
    // forwarding proxy reads it from the request itself; the tunnel request
    // is WinHTTP's own, so there it goes through WinHTTP's credentials (and
    // once more if the proxy still asks, in transport_send).
    if (target.https) {
      if (!offer_proxy_login(request, proxy)) return std::unexpected(not_sent());
    } else {
      headers.push_back({"Proxy-Authorization", "Basic " + base64(proxy.user + ":" + proxy.password)});
    }
  }
  for (const auto& h : headers) {
    const std::wstring line = text_wide(h.name + ": " + h.value);
    if (!WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return std::unexpected(not_sent());
    }
  }
  return o;
}

std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The head's bytes again. WinHTTP hands the head over widened byte by byte
// (ISO 8859-1), or through the system's code page, which a code unit above
// 0xFF gives away; either is undone here, so a Location or a Content-Type
// reads as the bytes the server sent, as with libcurl.
std::string head_bytes(const std::wstring& raw) {
  if (std::all_of(raw.begin(), raw.end(), [](wchar_t c) { return c <= 0xFF; })) {
    return std::string(raw.begin(), raw.end());
  }
  const int size = WideCharToMultiByte(CP_ACP, 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_ACP, 0, raw.data(), static_cast<int>(raw.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// The head's lines after the status line, read as the shared code reads
// libcurl's: "Name: value" each, names as sent.
std::vector<Header> head_headers(const std::wstring& raw) {
  std::vector<Header> out;
  const std::string text = head_bytes(raw);
  size_t start = text.find("\r\n");
  while (start != std::string::npos && start + 2 < text.size()) {
    start += 2;
    size_t end = text.find("\r\n", start);
    const std::string_view line =
        std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto h = header_line(line)) out.push_back(std::move(*h));
    start = end;
  }
  return out;
}

// Whether this head is the answer of the server the URL names. Through a
// proxy, an https request's head may be the proxy's own reply to the tunnel
// request (a refusal, or a page of its own): that one came over no TLS.
bool from_the_server(HINTERNET request, const UrlTarget& target) {
  const auto raw_version = query_text(request, WINHTTP_QUERY_VERSION);
  const std::string version = raw_version ? head_bytes(*raw_version) : std::string();
  // HTTP/0.9 (no head at all) is what a stack makes of bytes that are not HTTP.
  if (!version.starts_with("HTTP/") || version.starts_with("HTTP/0.")) return false;
  if (!target.https) return true;
  // Only a head read over the TLS connection to the server comes with its certificate.
  WINHTTP_CERTIFICATE_INFO certificate{};
  DWORD size = sizeof certificate;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SECURITY_CERTIFICATE_STRUCT, &certificate, &size)) return false;
  for (LPWSTR text : {certificate.lpszSubjectInfo, certificate.lpszIssuerInfo, certificate.lpszProtocolName,
                      certificate.lpszSignatureAlgName, certificate.lpszEncryptionAlgName}) {
    if (text) LocalFree(text);
  }
  return true;
}

std::optional<int> status_of(HINTERNET request) {
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return static_cast<int>(status);
}

// Sends the request and waits for the head, within the time left.
bool send_once(HINTERNET request, const Exchange& exchange, const Budget& budget) {
  if (!budget.apply(request)) return false;
  const DWORD size = exchange.body ? static_cast<DWORD>(exchange.body->size()) : 0;
  LPVOID data = size > 0 ? const_cast<char*>(exchange.body->data()) : WINHTTP_NO_REQUEST_DATA;
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size, 0)) return false;
  return budget.apply(request) && WinHttpReceiveResponse(request, nullptr);
}

// Reads the body within the limit and the time left.
void read_body(HINTERNET request, const Budget& budget, size_t max_body, TransportAnswer& answer) {
  std::string piece;
  while (true) {
    if (!budget.apply(request)) {
      answer.body_end = BodyEnd::Cut;
      return;
    }
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) {
      answer.body_end = BodyEnd::Cut;
      return;
    }
    if (available == 0) break;
    piece.resize(std::min<DWORD>(available, 1u << 20));
    DWORD got = 0;
    if (!WinHttpReadData(request, piece.data(), static_cast<DWORD>(piece.size()), &got)) {
      answer.body_end = BodyEnd::Cut;
      return;
    }
    if (got == 0) break;
    if (!take_body(answer, std::string_view(piece).substr(0, got), max_body)) return;
  }
  // A connection closed before the promised length is a cut body, which
  // WinHTTP reports as a plain end. 204 and 304 never have a body, whatever
  // length their head names.
  if (answer.status == 204 || answer.status == 304) return;
  if (const auto length = first_header(answer.headers, "Content-Length")) {
    const auto encoding = first_header(answer.headers, "Transfer-Encoding");
    const bool chunked = encoding && encoding->find("chunked") != std::string::npos;
    if (!chunked && std::to_string(answer.body.size()) != *length) {
      const bool digits = !length->empty() && std::all_of(length->begin(), length->end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      });
      if (digits && answer.body.size() < std::stoull(*length)) answer.body_end = BodyEnd::Cut;
    }
  }
}

}  // namespace

std::expected<TransportAnswer, TransportError> transport_send(const TransportRequest& request) {
  if (!request.trusted_ca_file.empty()) {
    // Trusting one file's authority alone is a test hook of the Linux build;
    // WinHTTP trusts the system's store only. Never quietly trust more.
    return std::unexpected(
        TransportError{TransportFailure::Unsupported, "a trusted CA file is not supported by WinHTTP"});
  }
  const Budget budget{Clock::now() + request.timeout};
  auto first = crack_url(request.url);
  if (!first) {
    return std::unexpected(first.error() == UrlFault::Malformed ? TransportError{TransportFailure::InvalidUrl, {}}
                                                                : not_sent());
  }

  Exchange exchange;
  exchange.method = request.method;
  if (request.body) {
    exchange.body = &*request.body;
    if (exchange.method == "GET") exchange.method = "POST";  // a body makes a GET a POST, as in libcurl
  }
  bool has_accept = false;
  for (const auto& h : request.headers) {
    // An empty value would tell libcurl to leave the header out.
    if (std::all_of(h.value.begin(), h.value.end(), [](char c) { return c == ' ' || c == '\t'; })) continue;
    if (ascii_iequals(h.name, "accept")) has_accept = true;
    exchange.headers.push_back(h);
  }
  if (!has_accept) exchange.headers.push_back({"Accept", "*/*"});

  UrlTarget target = *first;
  for (int redirects = 0;; ++redirects) {
    // Credentials go to the URL's own scheme, host and port only.
    Exchange hop = exchange;
    const bool home = same_origin(target, *first);
    if (!home) {
      std::erase_if(hop.headers, [](const Header& h) { return ascii_iequals(h.name, "authorization"); });
    }
    if (target.has_login && home && !first_header(hop.headers, "Authorization")) {
      hop.headers.push_back({"Authorization", "Basic " + base64(target.user + ":" + target.password)});
    }

    ProxyChoice proxy;
    if (request.use_proxy) {
      auto chosen = choose_proxy(target, environment_value);
      if (!chosen) return std::unexpected(not_sent());
      proxy = std::move(*chosen);
    }
    auto opened = open_request(target, hop, proxy);
    if (!opened) return std::unexpected(opened.error());
    HINTERNET h = opened->request.get();

    if (!send_once(h, hop, budget)) return std::unexpected(not_sent());
    // A tunnel's proxy that asks for the login once more gets it once more.
    if (proxy.has_login && target.https && status_of(h) == 407 &&
        (!offer_proxy_login(h, proxy) || !send_once(h, hop, budget))) {
      return std::unexpected(not_sent());
    }
    if (!from_the_server(h, target)) return std::unexpected(not_sent());

    const auto status = status_of(h);
    if (!status) return std::unexpected(not_sent());
    TransportAnswer answer;
    answer.status = *status;
    if (auto raw = query_text(h, WINHTTP_QUERY_RAW_HEADERS_CRLF)) answer.headers = head_headers(*raw);

    const auto location = first_header(answer.headers, "Location");
    if (answer.status >= 300 && answer.status < 400 && location) {
      if (location->empty()) {
        // libcurl takes such a head for a redirect, goes nowhere, and ends
        // with no final head: no status, no headers, whatever body came.
        // Without a final head, a body it could not take whole is a failure
        // to send.
        read_body(h, budget, request.max_body, answer);
        if (answer.body_end != BodyEnd::Whole) return std::unexpected(not_sent());
        answer.status = 0;
        answer.headers.clear();
        return answer;
      }
      if (redirects == kMaxRedirects) return std::unexpected(not_sent());
      auto next = follow_location(target, *location);
      if (!next) {
        return std::unexpected(next.error() == UrlFault::Malformed ? TransportError{TransportFailure::InvalidUrl, {}}
                                                                   : not_sent());
      }
      // As libcurl: 301, 302 and 303 turn a POST into a GET, and every
      // method loses its body; 307 and 308 repeat the request as it was.
      if (answer.status == 301 || answer.status == 302 || answer.status == 303) {
        if (exchange.method == "POST") exchange.method = "GET";
        exchange.body = nullptr;
      }
      target = std::move(*next);
      continue;
    }

    if (!body_wanted(request.read_body, answer.status)) {
      answer.body_end = BodyEnd::Skipped;
      return answer;
    }
    read_body(h, budget, request.max_body, answer);
    return answer;
  }
}

}  // namespace qv
