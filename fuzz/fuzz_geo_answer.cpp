// The geolocation endpoint's answer: the first line is the HTTP status, the
// rest the body. read_geo_answer must keep to its documented checks, and
// is_ip_address must agree with the C library's reading of addresses.
#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/geo.h"
#include "account/http_client.h"
#include "fuzz/fuzz_check.h"
#include "platform/bounded_json.h"

namespace {

using nlohmann::json;

// inet_pton's dotted-decimal reading refuses leading zeros and anything but
// four parts, as we want; its IPv6 reading is the standard text form.
bool c_library_reads_address(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string z(text);
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, z.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, z.c_str(), &v6) == 1;
}

void check_address(std::string_view text) {
  QV_FUZZ_CHECK(qv::is_ip_address(text) == c_library_reads_address(text));
}

void check_answer(int status, std::string_view body) {
  const auto got = qv::read_geo_answer(status, body);
  if (!qv::json_nesting_within(body) || body.starts_with("\xEF\xBB\xBF")) {
    QV_FUZZ_CHECK(!got && got.error() == qv::kDecodeError);
    return;
  }
  const json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    QV_FUZZ_CHECK(!got && got.error() == qv::kDecodeError);
    return;
  }
  if (status < 200 || status > 299) {
    QV_FUZZ_CHECK(!got && got.error() == "geo endpoint returned HTTP " + std::to_string(status));
    return;
  }
  const bool object = value.is_object();
  if (object && value.contains("success") && value.at("success").is_boolean() && !value.at("success").get<bool>()) {
    QV_FUZZ_CHECK(!got && got.error() == "geo endpoint reported failure");
    return;
  }
  const bool has_ip = object && value.contains("ip") && value.at("ip").is_string();
  if (has_ip) check_address(value.at("ip").get<std::string>());
  if (has_ip && c_library_reads_address(value.at("ip").get<std::string>())) {
    QV_FUZZ_CHECK(got.has_value() && *got == value);
  } else {
    QV_FUZZ_CHECK(!got && got.error() == "geo endpoint returned no valid IP");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view body = qv_fuzz::as_text(data, size);
  const std::string_view status_line = qv_fuzz::take_line(body);
  int status = 0;
  if (std::from_chars(status_line.data(), status_line.data() + status_line.size(), status).ec != std::errc{}) {
    status = 0;
  }
  check_answer(status, body);
  // The status line and the whole body as addresses too: short texts of any shape.
  check_address(status_line);
  if (body.size() <= 64) check_address(body);
  return 0;
}
