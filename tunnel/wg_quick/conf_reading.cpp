/*
 * Reads WireGuard configuration text line by line, either to pull out what the helper acts on or
 * to rewrite it byte for byte with chosen lines changed. each_raw_line cuts the text into lines
 * that keep their line ends. read_line turns one of them into a ConfLine, given the section of the
 * line before, and every caller carries the returned section forward so each line knows the last
 * header above it. read_wg_conf gathers DNS items and per-peer fields, while conf_without_dns and
 * conf_with_endpoint append untouched raw lines unchanged.
 */
#include "tunnel/wg_quick/conf_reading.h"

#include "platform/unicode_space.h"
#include "tunnel/wg_quick/net_text.h"

namespace qv {
namespace {

// Unicode white space covers the ASCII blanks, vertical tab and form feed
// too: whatever blanks wg-quick or a shell might skip around a key.
std::string_view trim_blanks(std::string_view s) { return trim_unicode_space(s); }

// Calls visit(line, raw) for every line, raw being the line as written with
// its line end.
template <typename Visit>
void each_raw_line(std::string_view conf, Visit visit) {
  while (!conf.empty()) {
    const size_t nl = conf.find('\n');
    // When no newline remains, the last piece runs to the end with no line end; otherwise it
    // includes the '\n'. Appending every piece back rebuilds the input exactly.
    const size_t end = nl == std::string_view::npos ? conf.size() : nl + 1;
    visit(conf.substr(0, end));
    conf.remove_prefix(end);
  }
}

ConfLine read_line(std::string_view raw, const std::string& section) {
  std::string_view line = raw;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // Everything from "#" on is a comment.
  if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  ConfLine out;
  out.section = section;
  const std::string_view trimmed = trim_blanks(line);
  if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
    out.is_header = true;
    // The bracketed text, brackets included, becomes the section: "[Peer]" gives "[peer]".
    out.section = ascii_lower(trimmed);
    return out;
  }
  // A line with no "=" leaves eq at npos, so substr takes the whole line: a bare "PostUp" still
  // gives the key "postup" with an empty value, and a blank line gives an empty key.
  const size_t eq = line.find('=');
  out.key = ascii_lower(trim_blanks(line.substr(0, eq)));
  if (eq != std::string_view::npos) out.value = std::string(trim_blanks(line.substr(eq + 1)));
  return out;
}

bool has_zero_prefix(const std::string& item, bool v6) {
  const size_t slash = item.find('/');
  if (slash == std::string::npos || item.substr(slash + 1) != "0") return false;
  const std::string addr = item.substr(0, slash);
  // The family is told only by a colon in the address part.
  return v6 ? addr.find(':') != std::string::npos : addr.find(':') == std::string::npos;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void for_each_conf_line(std::string_view conf, const std::function<void(const ConfLine&)>& visit) {
  std::string section;
  each_raw_line(conf, [&](std::string_view raw) {
    ConfLine line = read_line(raw, section);
    // A non-header line returns the section it was given, so the section changes only at headers.
    section = line.section;
    visit(line);
  });
}

std::vector<std::string_view> conf_list_items(std::string_view value) {
  std::vector<std::string_view> items;
  // An all-blank value gives no items; "a,,b" gives three, the middle one empty.
  if (trim_blanks(value).empty()) return items;
  while (true) {
    const size_t comma = value.find(',');
    // On the last piece comma is npos, so substr takes the rest of the value.
    items.push_back(trim_blanks(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return items;
}

WgConf read_wg_conf(std::string_view conf) {
  WgConf out;
  for_each_conf_line(conf, [&](const ConfLine& line) {
    if (line.is_header) {
      if (line.section == "[peer]") out.peers.emplace_back();
      return;
    }
    if (line.section == "[interface]" && line.key == "dns") {
      for (std::string_view item : conf_list_items(line.value)) {
        (is_inet_address(item) ? out.dns_servers : out.dns_search).emplace_back(item);
      }
    }
    if (line.section != "[peer]" || out.peers.empty()) return;
    WgPeer& peer = out.peers.back();
    if (line.key == "publickey") peer.public_key = line.value;
    if (line.key == "endpoint") peer.endpoint = line.value;
    if (line.key == "allowedips") {
      for (std::string_view item : conf_list_items(line.value)) peer.allowed_ips.emplace_back(item);
    }
  });
  return out;
}

bool covers_all_ipv4(const WgPeer& peer) {
  for (const std::string& item : peer.allowed_ips) {
    if (has_zero_prefix(item, false)) return true;
  }
  return false;
}

bool covers_all_ipv6(const WgPeer& peer) {
  for (const std::string& item : peer.allowed_ips) {
    if (has_zero_prefix(item, true)) return true;
  }
  return false;
}

bool is_full_tunnel(const WgConf& conf) {
  // Two or more peers never count as a full tunnel, even when one of them holds a /0.
  return conf.peers.size() == 1 && (covers_all_ipv4(conf.peers[0]) || covers_all_ipv6(conf.peers[0]));
}

std::string conf_without_dns(std::string_view conf) {
  std::string out;
  std::string section;
  each_raw_line(conf, [&](std::string_view raw) {
    const ConfLine line = read_line(raw, section);
    section = line.section;
    // DNS lines are dropped in any section. Headers have an empty key, and comments and blank
    // lines are kept.
    if (!line.is_header && line.key == "dns") return;
    out.append(raw);
  });
  return out;
}

std::string conf_with_endpoint(std::string_view conf, std::string_view endpoint) {
  std::string out;
  std::string section;
  each_raw_line(conf, [&](std::string_view raw) {
    const ConfLine line = read_line(raw, section);
    section = line.section;
    // Endpoint lines outside a "[peer]" section are kept as written.
    if (line.is_header || line.key != "endpoint" || section != "[peer]") {
      out.append(raw);
      return;
    }
    // The line's own ending is reproduced, with CRLF tested first because it also ends with '\n'.
    // A final line with no ending gets none, and any comment on the replaced line is lost.
    out += "Endpoint = " + std::string(endpoint) + (raw.ends_with("\r\n") ? "\r\n" : raw.ends_with('\n') ? "\n" : "");
  });
  return out;
}

}  // namespace qv
