// The saved session as it is read back at start-up: whatever the file holds.
// What parses must be what the JSON says, and must survive being written and
// read again unchanged; any session we write must read back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "account/session_file.h"
#include "fuzz/fuzz_check.h"
#include "platform/utf8.h"

namespace {

using nlohmann::json;

bool same(const qv::SavedSession& a, const qv::SavedSession& b) {
  return a.base == b.base && a.username == b.username && a.token == b.token;
}

// A file whose parse gave `s`: the fields are the JSON's, and writing them
// out gives text that reads back to the same session, byte for byte stable.
void check_parsed(std::string_view bytes, const qv::SavedSession& s) {
  QV_FUZZ_CHECK(qv::is_valid_utf8(bytes));
  QV_FUZZ_CHECK(!bytes.starts_with("\xEF\xBB\xBF"));
  const json j = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  QV_FUZZ_CHECK(!j.is_discarded() && j.is_object());
  for (auto [key, field] : {std::pair{"base", &s.base}, {"username", &s.username}, {"token", &s.token}}) {
    QV_FUZZ_CHECK(j.contains(key) && j.at(key).is_string());
    QV_FUZZ_CHECK(j.at(key).get<std::string>() == *field);
  }

  const std::string text = qv::session_file_text(s);
  QV_FUZZ_CHECK(qv::is_valid_utf8(text));
  const auto back = qv::parse_session_text(text);
  QV_FUZZ_CHECK(back.has_value());
  QV_FUZZ_CHECK(same(*back, s));
  QV_FUZZ_CHECK(qv::session_file_text(*back) == text);
}

// A session built from any bytes, as a sign-in might store it: the file
// written for it always loads, and when the fields are UTF-8 it loads
// as the same session.
void check_written(const qv::SavedSession& s) {
  const std::string text = qv::session_file_text(s);
  QV_FUZZ_CHECK(qv::is_valid_utf8(text));
  const auto back = qv::parse_session_text(text);
  QV_FUZZ_CHECK(back.has_value());
  const bool utf8 = qv::is_valid_utf8(s.base) && qv::is_valid_utf8(s.username) && qv::is_valid_utf8(s.token);
  if (utf8) {
    QV_FUZZ_CHECK(same(*back, s));
  } else {
    // The stray bytes were replaced once; from there on the session is stable.
    const auto again = qv::parse_session_text(qv::session_file_text(*back));
    QV_FUZZ_CHECK(again.has_value() && same(*again, *back));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view bytes = qv_fuzz::as_text(data, size);
  if (const auto parsed = qv::parse_session_text(bytes)) check_parsed(bytes, *parsed);

  FuzzedDataProvider fdp(data, size);
  qv::SavedSession built;
  built.base = fdp.ConsumeRandomLengthString();
  built.username = fdp.ConsumeRandomLengthString();
  built.token = fdp.ConsumeRandomLengthString();
  check_written(built);
  return 0;
}
