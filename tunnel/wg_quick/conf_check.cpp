#include "tunnel/wg_quick/conf_check.h"

#include <array>

#include "platform/unicode_space.h"
#include "platform/utf8.h"
#include "tunnel/wg_quick/conf_reading.h"
#include "tunnel/wg_quick/net_text.h"

namespace qv {
namespace {

bool has_control_characters(std::string_view conf) {
  for (unsigned char c : conf) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 4> kHookKeys = {"PreUp", "PostUp", "PreDown", "PostDown"};

// What a refusal quotes of a bad value: enough to find it, never a page of it.
std::string quoted(std::string_view item) {
  constexpr size_t kShown = 60;
  return "\"" + utf8_prefix(std::string(item), kShown) + (item.size() > kShown ? "\u2026" : "") + "\"";
}

// wg-quick splits these values at commas and blanks and hands every piece to
// the shell unquoted, which expands patterns in it, as root. Only the plain
// syntax each key means gets through; everything else (a "*", a "$", a
// path) is refused, whatever wg-quick would have made of it.
std::optional<std::string> value_refusal(const ConfLine& line) {
  const bool address = line.key == "address";
  const bool allowed = line.key == "allowedips";
  const bool dns = line.key == "dns";
  if (!address && !allowed && !dns) return std::nullopt;
  for (std::string_view item : conf_list_items(line.value)) {
    if ((address || allowed) && !is_ip_prefix(item)) {
      return std::string(address ? "Address" : "AllowedIPs") + " holds " + quoted(item) +
             ", which is not an IP address with an optional prefix length";
    }
    if (dns && !is_inet_address(item) && !is_host_name(item)) {
      return "DNS holds " + quoted(item) + ", which is neither an IP address nor a host name";
    }
  }
  return std::nullopt;
}

std::optional<std::string> line_refusal(const ConfLine& line) {
  for (std::string_view hook : kHookKeys) {
    if (line.key == ascii_lower(hook)) {
      return "it holds a " + std::string(hook) + " line, which would run a command as root";
    }
  }
  if (line.key == "saveconfig" && ascii_lower(line.value) != "false") {
    return std::string("SaveConfig = true would let wg-quick rewrite it");
  }
  return value_refusal(line);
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
    for_each_conf_line(conf, [&](const ConfLine& line) {
      if (!why) why = line_refusal(line);
    });
  }
  if (!why) return std::nullopt;
  return "tunnel configuration refused: " + *why;
}

}  // namespace qv
