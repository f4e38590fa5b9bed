#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel/wg_quick/helper_record.h"
#include "tunnel/wg_quick/link_facts.h"

namespace qv {

// The one answer to "is our tunnel up?", given by the helper's status and by
// the program's link watcher alike.
struct TunnelView {
  bool up = false;
  bool kill_switch = false;  // our kill switch holds (a drop leaves it in place)
  bool interface_present = false;
  bool to_take_down = false;  // the helper has set something up that a teardown must undo
  std::string peer;           // the peer the helper brought up, when it did
  std::string why_not;        // when not up: what is missing, in a few words
  bool unread = false;        // the interface facts could not be read: neither up nor down is known
};

// Up means carrying traffic: the helper brought it up and finished, the
// interface is the very one it made (same index), it is administratively up,
// it is a WireGuard interface (the kernel's, or wireguard-go's tun device),
// and routes through it are in place (a default route for a full tunnel).
// `peer` is the peer the interface runs, when the caller could read it (it
// takes root); when known it must be the configured one.
TunnelView judge_tunnel(const std::expected<LinkFacts, std::string>& facts, const std::optional<HelperRecord>& record,
                        const std::optional<std::string>& peer = std::nullopt);

// The view as the helper's status prints it, one "name: value" a line:
//   tunnel: up | down (why)
//   kill switch: on | off
//   peer: KEY            (empty when none)
//   to take down: yes | no
std::string tunnel_view_text(const TunnelView& view);
// Reads that text back (the program's view when it asks the helper).
std::optional<TunnelView> parse_tunnel_view_text(std::string_view text);

}  // namespace qv
