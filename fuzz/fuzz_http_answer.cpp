// A service answer as the client reads it. The input is written like the
// answer on the wire, so seeds stay readable:
//
//   STATUS[ BODY-ERROR]      e.g. "200", or "200 request or response body error"
//   Name: value              any number of header lines
//                            an empty line
//   body                     the rest, byte for byte
//
// Text after the status number stands for a body that could not be received
// whole. json_or_error must read the answer as documented, the Content-Type's
// charset must come out without a crash, and the body decoded with it must
// always be valid UTF-8.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/content_type_charset.h"
#include "account/http_client.h"
#include "account/text_decoding.h"
#include "fuzz/fuzz_check.h"
#include "platform/bounded_json.h"
#include "platform/utf8.h"

namespace {

using nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

qv::HttpResponse read_answer(std::string_view input) {
  qv::HttpResponse r;
  std::string_view status_line = qv_fuzz::take_line(input);
  const auto [end, ec] = std::from_chars(status_line.data(), status_line.data() + status_line.size(), r.status);
  if (ec != std::errc{}) r.status = 0;
  if (ec == std::errc{} && end != status_line.data() + status_line.size()) {
    std::string_view rest = status_line.substr(static_cast<size_t>(end - status_line.data()));
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    r.body_error = std::string(rest);
  }
  while (!input.empty()) {
    const std::string_view line = qv_fuzz::take_line(input);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    r.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  r.body = std::string(input);
  return r;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

void check_json_or_error(const qv::HttpResponse& answer) {
  const auto got = qv::json_or_error(answer);
  if (answer.body_error) {
    QV_FUZZ_CHECK(!got && got.error() == *answer.body_error);
    return;
  }
  const std::string& body = answer.body;
  // Only text within the nesting bound is handed to the JSON reader here, so
  // the reference parse itself stays within the stack.
  if (!qv::json_nesting_within(body) || body.starts_with(kBom)) {
    QV_FUZZ_CHECK(!got && got.error() == qv::kDecodeError);
    return;
  }
  const json expected = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (expected.is_discarded()) {
    QV_FUZZ_CHECK(!got && got.error() == qv::kDecodeError);
    return;
  }
  if (answer.status >= 200 && answer.status <= 299) {
    QV_FUZZ_CHECK(got.has_value() && *got == expected);
    QV_FUZZ_CHECK(qv_fuzz::nesting_depth(*got) <= qv::kMaxJsonNesting);
    return;
  }
  QV_FUZZ_CHECK(!got.has_value());
  if (expected.is_object() && expected.contains("error") && expected.at("error").is_string()) {
    QV_FUZZ_CHECK(got.error() == expected.at("error").get<std::string>());
  } else {
    QV_FUZZ_CHECK(got.error() == "api error");
  }
}

void check_decoding(const qv::HttpResponse& answer) {
  // The first header of that name, whatever its letter case.
  std::optional<std::string> content_type;
  for (const auto& h : answer.headers) {
    if (ascii_iequals(h.name, "content-type")) {
      content_type = h.value;
      break;
    }
  }
  QV_FUZZ_CHECK(answer.header("Content-Type") == content_type);
  QV_FUZZ_CHECK(answer.header("CONTENT-TYPE") == content_type);

  std::optional<std::string> charset;
  if (content_type) {
    charset = qv::content_type_charset(*content_type);
    // A parameter needs a ";" before it and an "=" in it.
    if (charset) QV_FUZZ_CHECK(content_type->find(';') != std::string::npos &&
                               content_type->find('=') != std::string::npos);
  }
  const std::string text = qv::decode_text(answer.body, charset);
  QV_FUZZ_CHECK(qv::is_valid_utf8(text));

  const std::string plain = qv::decode_text(answer.body, std::nullopt);
  QV_FUZZ_CHECK(qv::is_valid_utf8(plain));
  // Named nothing and marked nothing, a body is read as UTF-8: valid text as it is.
  const bool marked = answer.body.starts_with(kBom) || answer.body.starts_with("\xFF\xFE") ||
                      answer.body.starts_with("\xFE\xFF");
  if (!marked) QV_FUZZ_CHECK(plain == qv::utf8_lossy(answer.body));
  if (!marked && qv::is_valid_utf8(answer.body)) QV_FUZZ_CHECK(plain == answer.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const qv::HttpResponse answer = read_answer(qv_fuzz::as_text(data, size));
  check_json_or_error(answer);
  check_decoding(answer);
  // Every header value goes through the charset reader: any of them may be sent.
  for (const auto& h : answer.headers) (void)qv::content_type_charset(h.value);
  return 0;
}
