/*
 * Turns wg-quick's standard error into text for a user, with key-like runs blanked.
 * wg_quick_failure_text splits the lossy UTF-8 text into trimmed lines, drops empty, "[#]", "[!]"
 * and banner lines, remembers whether the missing-kernel-module note appeared, joins what remains
 * with newlines and passes it through hide_keys.
 */
#include "tunnel/helper/wg_quick_messages.h"

#include <vector>

#include "platform/unicode_space.h"
#include "platform/utf8.h"

namespace qv {
namespace {

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

constexpr size_t kKeyLikeRun = 32;

// The box-drawing characters of the banner (U+2500..U+257F) start with these bytes.
bool starts_with_box_drawing(std::string_view line) {
  return line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xE2 &&
         (static_cast<unsigned char>(line[1]) == 0x94 || static_cast<unsigned char>(line[1]) == 0x95);
}

}  // namespace

std::string hide_keys(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t run = 0;
    while (i + run < text.size() && is_base64_char(text[i + run])) ++run;
    // A shorter run, such as "abc" in "abc def", is copied as it is; 32 or more becomes one
    // placeholder.
    if (run >= kKeyLikeRun) {
      out += "(key hidden)";
    } else {
      out.append(text.substr(i, run));
    }
    i += run;
    // A zero-length run means the byte is not base64; copying it here ensures progress, while
    // after a nonzero run the next byte waits for the next pass.
    if (i < text.size() && run == 0) out.push_back(text[i++]);
  }
  return out;
}

std::string wg_quick_failure_text(std::string_view stderr_bytes) {
  const std::string text = utf8_lossy(stderr_bytes);
  std::vector<std::string_view> lines;
  bool fell_back_to_userspace = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = trim_unicode_space(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // Checked before the filter below drops every "[!]" line.
    if (line.starts_with("[!] Missing WireGuard kernel module")) fell_back_to_userspace = true;
    if (line.empty() || line.starts_with("[#]") || line.starts_with("[!]") || starts_with_box_drawing(line)) continue;
    lines.push_back(line);
  }
  std::string out;
  for (std::string_view line : lines) {
    if (fell_back_to_userspace && line == "Error: Unknown device type.") continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return hide_keys(out);
}

}  // namespace qv
