#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The tunnel this program brought up, remembered across restarts so a new
// start can tell whether the tunnel that runs is ours and for which location.
// Stored owner-only beside the session file.
struct TunnelRecord {
  std::string profile;
  std::string city;  // empty when the tunnel was not brought up for a location
  std::string kind;
  std::int64_t since_ms = 0;  // when the tunnel came up, ms since the epoch
  std::string base;           // whose session it belongs to
  std::string username;
};

std::string tunnel_record_text(const TunnelRecord& r);
std::optional<TunnelRecord> parse_tunnel_record(std::string_view text);

std::optional<TunnelRecord> load_tunnel_record();
// Failures are logged and dropped: the tunnel is up either way.
void save_tunnel_record(const TunnelRecord& r);
void clear_tunnel_record();

}  // namespace qv
