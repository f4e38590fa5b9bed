#pragma once
#include <expected>
#include <string>

namespace qv {

// Why the tunnel is being taken down. An ordinary disconnect may ask the user
// for rights to clean up a tunnel that will not stop; the uninstall clean-up
// runs unattended and must never put a prompt on screen: it leaves the
// tunnel up (and logs why) rather than ask.
enum class TeardownFor { Disconnect, Uninstall };

// One way of running the tunnel on this machine. A driver knows nothing of the
// application state or of the service: it is handed a configuration text and
// answers for one tunnel, the one named quarvelin-vpn.
struct TunnelDriver {
  const char* name;
  // Whether `running` and `kill_switch_on` answer without starting a process
  // (from what the kernel announces), so asking often costs nothing.
  bool watched;
  // Whether the software the driver drives is installed; the error is the
  // text that tells the user what to install.
  std::expected<void, std::string> (*software_present)();
  // Brings this configuration up, replacing whatever tunnel of ours runs now.
  // The error is the text for the user.
  std::expected<void, std::string> (*bring_up)(const std::string& conf);
  // Takes the tunnel down as far as it can. Never fails: a teardown that
  // cannot finish has nothing better to tell the caller.
  void (*take_down)(TeardownFor purpose);
  // Whether the tunnel runs right now; the error says why that could not be
  // told (the query itself failed), which is no answer either way.
  std::expected<bool, std::string> (*running)();
  // Whether our kill switch holds: the machine is offline outside the tunnel,
  // also after the tunnel dropped, until it is taken down.
  bool (*kill_switch_on)();
};

}  // namespace qv
