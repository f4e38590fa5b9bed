/*
 * Saves, loads and clears a small JSON file in the program's private folder that names the tunnel
 * the program brought up. Loading reads at most kMaxRecordBytes and checks UTF-8. It accepts only
 * an object with all five string fields, an integer since and a non-empty profile; anything else
 * counts as no record. Saving and clearing never report failure to the caller.
 */
#include "app/commands/tunnel_record.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "account/session_file.h"
#include "platform/bounded_json.h"
#include "platform/log.h"
#include "platform/private_file.h"
#include "platform/utf8.h"

namespace qv {
namespace {

constexpr const char* kFileName = "tunnel.json";
constexpr size_t kMaxRecordBytes = 16 * 1024;

std::expected<std::filesystem::path, std::string> record_path() {
  auto folder = private_app_folder();
  if (!folder) return std::unexpected(folder.error());
  return *folder / kFileName;
}

}  // namespace

std::string tunnel_record_text(const TunnelRecord& r) {
  nlohmann::json j = {{"profile", r.profile}, {"city", r.city},         {"kind", r.kind},
                      {"since", r.since_ms},  {"base", r.base},         {"username", r.username}};
  // Invalid UTF-8 in a field is replaced instead of raising an exception, so serialising cannot
  // fail on odd text.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<TunnelRecord> parse_tunnel_record(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  nlohmann::json j = parse_outside_json(text);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  TunnelRecord r;
  // A missing or non-string field rejects the whole record.
  for (auto [key, out] : {std::pair{"profile", &r.profile}, {"city", &r.city}, {"kind", &r.kind},
                          {"base", &r.base}, {"username", &r.username}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  auto since = j.find("since");
  if (since == j.end() || !since->is_number_integer()) return std::nullopt;
  r.since_ms = since->get<std::int64_t>();
  // A record with an empty profile is treated as none.
  if (r.profile.empty()) return std::nullopt;
  return r;
}

std::optional<TunnelRecord> load_tunnel_record() {
  auto path = record_path();
  if (!path) return std::nullopt;
  auto text = read_private_file(*path, kMaxRecordBytes);
  if (!text) return std::nullopt;
  return parse_tunnel_record(*text);
}

void save_tunnel_record(const TunnelRecord& r) {
  auto path = record_path();
  if (!path) {
    log_line("tunnel record: not saved: " + path.error());
    return;
  }
  if (auto written = write_private_file(*path, tunnel_record_text(r)); !written) {
    log_line("tunnel record: not saved: " + written.error());
  }
}

void clear_tunnel_record() {
  auto path = record_path();
  if (!path) return;
  std::error_code ec;
  // The error_code overload does not throw, and a missing file is simply left missing.
  std::filesystem::remove(*path, ec);
}

}  // namespace qv
