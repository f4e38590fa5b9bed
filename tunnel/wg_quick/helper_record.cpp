/*
 * Turns a HelperRecord into newline-terminated key=value text and back, and loads the record from
 * its fixed path. helper_record_text writes all seven fields in one fixed order.
 * parse_helper_record takes keys in any order, lets the last of a repeated key win, skips unknown
 * keys, and needs a phase line and a line end after the last line. load_helper_record caps what it
 * reads before parsing.
 */
#include "tunnel/wg_quick/helper_record.h"

#include <charconv>
#include <fstream>

#include "tunnel/helper/helper_paths.h"

namespace qv {
namespace {

// load_helper_record reads one byte past this limit, so a longer file can be told apart from one
// of exactly this size.
constexpr size_t kMaxRecordBytes = 4096;

const char* phase_name(RecordPhase p) {
  switch (p) {
    case RecordPhase::BringingUp: return "bringing-up";
    case RecordPhase::Up: return "up";
    case RecordPhase::TakingDown: return "taking-down";
  }
  // Reached only for a value outside the three enumerators; it gets the default phase's text.
  return "bringing-up";
}

template <typename Number>
bool read_number(std::string_view text, Number& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole value must be a number: "12x" and "" fail, and so does a value out of the type's
  // range, such as a table above 4294967295.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string helper_record_text(const HelperRecord& r) {
  std::string out;
  out += "phase=" + std::string(phase_name(r.phase)) + "\n";
  out += "ifindex=" + std::to_string(r.ifindex) + "\n";
  out += "peer=" + r.peer + "\n";
  out += "full-tunnel=" + std::string(r.full_tunnel ? "1" : "0") + "\n";
  out += "kill-switch=" + std::string(r.kill_switch ? "1" : "0") + "\n";
  out += "table=" + std::to_string(r.table) + "\n";
  out += "dns=" + r.dns + "\n";
  return out;
}

std::optional<HelperRecord> parse_helper_record(std::string_view text) {
  HelperRecord r;
  bool has_phase = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // A record whose last line lacks its newline is refused, so a half-written line is never read
    // as a value.
    if (nl == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    bool ok = true;
    if (key == "phase") {
      has_phase = true;
      if (value == "bringing-up") r.phase = RecordPhase::BringingUp;
      else if (value == "up") r.phase = RecordPhase::Up;
      else if (value == "taking-down") r.phase = RecordPhase::TakingDown;
      else ok = false;
    } else if (key == "ifindex") {
      // from_chars reads a leading '-' for an int, so "-3" parses and is refused here.
      ok = read_number(value, r.ifindex) && r.ifindex >= 0;
    } else if (key == "peer") {
      r.peer = std::string(value);
    } else if (key == "full-tunnel" || key == "kill-switch") {
      // Any value other than "0" or "1" refuses the whole record, so the assignment below never
      // survives it.
      ok = value == "0" || value == "1";
      (key == "full-tunnel" ? r.full_tunnel : r.kill_switch) = value == "1";
    } else if (key == "table") {
      ok = read_number(value, r.table);
    } else if (key == "dns") {
      r.dns = std::string(value);
    }
    if (!ok) return std::nullopt;
  }
  if (!has_phase) return std::nullopt;
  return r;
}

std::optional<HelperRecord> load_helper_record() {
  std::ifstream in(kHelperRecordPath, std::ios::binary);
  if (!in) return std::nullopt;
  // With the 4096-byte limit, the buffer holds 4097 bytes. A 5000-byte file fills it, gcount is
  // 4097, and the record is refused; a 300-byte file leaves gcount at 300.
  std::string text(kMaxRecordBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxRecordBytes) return std::nullopt;
  return parse_helper_record(text);
}

}  // namespace qv
