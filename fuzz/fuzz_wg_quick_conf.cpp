// A tunnel configuration as the service sends it, on its way to wg-quick,
// and the same bytes as wg-quick's standard error on the way back to the user.
//
// A configuration the check lets through must never hold a line wg-quick
// would run as a command (PreUp, PostUp, PreDown, PostDown) nor one that
// lets it rewrite the file; the failure text must be UTF-8 with no key left
// in it and none of wg-quick's command echo.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/utf8.h"
#include "tunnel/helper/wg_quick_messages.h"
#include "tunnel/wg_quick/conf_check.h"

namespace {

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The UTF-8 of the white space outside ASCII: NEL, no-break space, ogham
// space mark, U+2000..U+200A, the line and paragraph separators, the narrow
// no-break space, the medium mathematical space and the ideographic space.
constexpr std::string_view kWideBlanks[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Blanks of any kind, ASCII or not, off both ends.
std::string_view trim_any_blanks(std::string_view s) {
  for (bool again = true; again;) {
    again = false;
    s = trim_ascii(s);
    for (std::string_view b : kWideBlanks) {
      if (s.starts_with(b)) s.remove_prefix(b.size()), again = true;
      if (s.ends_with(b)) s.remove_suffix(b.size()), again = true;
    }
  }
  return s;
}

std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void check_accepted_conf(std::string_view conf) {
  QV_FUZZ_CHECK(conf.size() <= qv::kMaxWgQuickConfBytes);
  QV_FUZZ_CHECK(qv::is_valid_utf8(conf));
  for (unsigned char c : conf) QV_FUZZ_CHECK(c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
  QV_FUZZ_CHECK(conf.find('\x7F') == std::string_view::npos);

  std::string_view rest = conf;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    line = line.substr(0, line.find('#'));
    const size_t eq = line.find('=');
    const std::string key = fold(trim_ascii(line.substr(0, eq)));
    QV_FUZZ_CHECK(key != "preup" && key != "postup" && key != "predown" && key != "postdown");
    if (key == "saveconfig") {
      // Any blanks around "false" may go: whichever reading wg-quick makes of
      // such a value, it is never "true".
      QV_FUZZ_CHECK(eq != std::string_view::npos);
      QV_FUZZ_CHECK(fold(trim_any_blanks(line.substr(eq + 1))) == "false");
    }
  }
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// The longest run of characters a key is written in.
size_t longest_base64_run(std::string_view text) {
  size_t longest = 0, run = 0;
  for (char c : text) {
    run = is_base64_char(c) ? run + 1 : 0;
    if (run > longest) longest = run;
  }
  return longest;
}

void check_messages(std::string_view bytes) {
  const std::string hidden = qv::hide_keys(bytes);
  QV_FUZZ_CHECK(longest_base64_run(hidden) < 32);
  if (longest_base64_run(bytes) < 32) QV_FUZZ_CHECK(hidden == bytes);

  const std::string text = qv::wg_quick_failure_text(bytes);
  QV_FUZZ_CHECK(qv::is_valid_utf8(text));
  QV_FUZZ_CHECK(longest_base64_run(text) < 32);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    QV_FUZZ_CHECK(!line.empty());
    QV_FUZZ_CHECK(!line.starts_with("[#]") && !line.starts_with("[!]"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view input = qv_fuzz::as_text(data, size);
  const auto refusal = qv::wg_quick_conf_refusal(input);
  if (refusal) {
    QV_FUZZ_CHECK(refusal->starts_with("tunnel configuration refused: "));
  } else {
    check_accepted_conf(input);
  }
  check_messages(input);
  return 0;
}
