#pragma once
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One request on the platform's own HTTP stack: libcurl on Linux
// (http_transport_posix.cpp), WinHTTP on Windows (http_transport_windows.cpp).
// The transport only moves bytes; what an answer or a failure means to the
// user is decided above it, in http_client.cpp, the same for both.

struct Header {
  std::string name;
  std::string value;
};

// Whether the answer's body is wanted. Where it isn't, the transfer ends as
// soon as the head is in, so a server that stalls its body costs nothing.
enum class ReadBody { Always, OnSuccess, Never };

struct TransportRequest {
  std::string method;                 // GET, POST, PUT or DELETE
  std::string url;                    // absolute http(s), checked and percent-encoded
  std::vector<Header> headers;        // checked: no control bytes, names without ':'
  std::optional<std::string> body;    // none: no body at all
  ReadBody read_body = ReadBody::Always;
  size_t max_body = 0;                // bytes of body kept at most
  std::chrono::milliseconds timeout;  // from connecting to the last body byte
  bool use_proxy = true;              // false: no proxy at all, environment included
  std::string trusted_ca_file;        // empty: the system's authorities
};

// How much of the final answer's body arrived.
enum class BodyEnd {
  Whole,    // all of it
  Skipped,  // not asked for (ReadBody), so never read
  TooBig,   // more than max_body: the transfer was ended there
  Cut,      // the head arrived, the body did not arrive whole
};

struct TransportAnswer {
  int status = 0;
  std::vector<Header> headers;  // of the final answer, names as sent
  std::string body;             // what arrived, at most max_body bytes
  BodyEnd body_end = BodyEnd::Whole;
};

// Why no final head came back from the server the URL names.
enum class TransportFailure {
  InvalidUrl,  // the URL (or a redirect's target) is not one the stack can use
  NotSent,     // unreachable, refused, timed out, TLS refused, a proxy's refusal, not HTTP
  NoClient,    // the stack itself could not be set up
  Unsupported, // the request asks for something this stack cannot do
};

struct TransportError {
  TransportFailure failure = TransportFailure::NotSent;
  std::string what;  // NoClient and Unsupported: the part that could not be had
};

// Sends one request and follows redirects as common clients do (at most 10;
// the Authorization header only ever goes to the URL's own scheme, host and
// port). Returns the final answer of the server the URL names; a proxy's own
// reply to a tunnel request is never one.
std::expected<TransportAnswer, TransportError> transport_send(const TransportRequest& request);

// The pieces of reading an answer that both transports share.

// The status code of a status line ("HTTP/1.1 200 OK" gives 200), or none
// when the line is not one.
std::optional<int> status_line_code(std::string_view line);

// A "Name: value" header line without its line end, the value trimmed of
// blanks; none for a line without a colon.
std::optional<Header> header_line(std::string_view line);

// The value of the first header of that name, compared without case.
std::optional<std::string> first_header(const std::vector<Header>& headers, std::string_view name);

// Whether the body of an answer with this status is read at all.
bool body_wanted(ReadBody read_body, int status);

// Adds a piece of body within the limit; false (and BodyEnd::TooBig) once it
// would pass it, and the piece is not kept.
bool take_body(TransportAnswer& answer, std::string_view piece, size_t max_body);

}  // namespace qv
