#include "tunnel/wg_quick/conf_check.h"

#include <array>

#include "platform/unicode_space.h"
#include "platform/utf8.h"

namespace qv {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Unicode white space covers the ASCII blanks, vertical tab and form feed
// too: whatever blanks wg-quick or a shell might skip around a key.
std::string_view trim_blanks(std::string_view s) { return trim_unicode_space(s); }

bool has_control_characters(std::string_view conf) {
  for (unsigned char c : conf) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 4> kHookKeys = {"PreUp", "PostUp", "PreDown", "PostDown"};

std::optional<std::string> line_refusal(std::string_view line) {
  // Everything from "#" on is a comment.
  if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  const size_t eq = line.find('=');
  const std::string key = ascii_lower(trim_blanks(line.substr(0, eq)));
  for (std::string_view hook : kHookKeys) {
    if (key == ascii_lower(hook)) {
      return "it holds a " + std::string(hook) + " line, which would run a command as root";
    }
  }
  if (key == "saveconfig") {
    const std::string value = eq == std::string_view::npos ? "" : ascii_lower(trim_blanks(line.substr(eq + 1)));
    if (value != "false") return std::string("SaveConfig = true would let wg-quick rewrite it");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> wg_quick_conf_refusal(std::string_view conf) {
  std::optional<std::string> why;
  if (conf.size() > kMaxWgQuickConfBytes) {
    why = "it is larger than " + std::to_string(kMaxWgQuickConfBytes / 1024) + " KiB";
  } else if (!is_valid_utf8(conf)) {
    why = "it is not UTF-8 text";
  } else if (has_control_characters(conf)) {
    why = "it holds control characters";
  } else {
    std::string_view rest = conf;
    while (!why && !rest.empty()) {
      const size_t nl = rest.find('\n');
      why = line_refusal(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
  }
  if (!why) return std::nullopt;
  return "tunnel configuration refused: " + *why;
}

}  // namespace qv
