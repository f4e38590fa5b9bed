/*
 * Decides whether our tunnel is up from the kernel's interface facts and the helper's record, and
 * turns that view into "name: value" lines and back. judge_tunnel runs its checks in a fixed order
 * and the first that fails names the reason.
 */
#include "tunnel/wg_quick/tunnel_health.h"

namespace qv {

TunnelView judge_tunnel(const std::expected<LinkFacts, std::string>& facts, const std::optional<HelperRecord>& record,
                        const std::optional<std::string>& peer) {
  TunnelView view;
  // Taken from the record alone, so they are reported even when the facts could not be read.
  view.kill_switch = record && record->kill_switch;
  view.to_take_down = record.has_value();
  if (record) view.peer = record->peer;
  if (!facts) {
    view.why_not = facts.error();
    view.unread = true;
    return view;
  }
  view.interface_present = facts->exists;
  // Without a finished bring-up, an interface of that name is reported as not ours rather than as
  // a tunnel.
  if (!record || record->phase != RecordPhase::Up) {
    view.why_not = facts->exists ? "the interface is not one this program brought up" : "no tunnel";
  } else if (!facts->exists) {
    view.why_not = "the interface is gone";
  } else if (facts->ifindex != record->ifindex) {
    view.why_not = "the interface is not the one this program brought up";
  } else if (!facts->admin_up) {
    view.why_not = "the interface is down";
  } else if (facts->kind != "wireguard" && facts->kind != "tun") {
    view.why_not = "the interface is not a WireGuard interface";
  } else if (peer && *peer != record->peer) {
    view.why_not = "the interface runs another peer";
  } else if (record->full_tunnel ? !facts->default_route : !facts->any_route) {
    view.why_not = "the routes through the interface are gone";
  } else {
    view.up = true;
  }
  return view;
}

std::string tunnel_view_text(const TunnelView& view) {
  return "tunnel: " + (view.up ? std::string("up") : "down (" + view.why_not + ")") + "\n" +
         "kill switch: " + (view.kill_switch ? "on" : "off") + "\n" + "peer: " + view.peer + "\n" +
         "to take down: " + (view.to_take_down ? "yes" : "no") + "\n";
}

std::optional<TunnelView> parse_tunnel_view_text(std::string_view text) {
  TunnelView view;
  int seen = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // A last line without a newline is still read.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    if (key == "tunnel") {
      view.up = value == "up";
      if (!view.up && value.starts_with("down (") && value.ends_with(")")) {
        // "down (no tunnel)" has 16 characters; substr(6, 9) drops "down (" and ")" and leaves "no
        // tunnel".
        view.why_not = std::string(value.substr(6, value.size() - 7));
      }
      ++seen;
    } else if (key == "kill switch") {
      view.kill_switch = value == "on";
      ++seen;
    } else if (key == "peer") {
      view.peer = std::string(value);
    } else if (key == "to take down") {
      view.to_take_down = value == "yes";
    }
  }
  // Only tunnel and kill switch lines count; peer and to take down may be absent and keep their
  // defaults, and unread and interface_present are never in the text, so they stay false.
  if (seen < 2) return std::nullopt;
  return view;
}

}  // namespace qv
