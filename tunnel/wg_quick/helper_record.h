#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// What the tunnel helper has set up on this machine, kept in a small file
// every user may read (nothing in it is secret). The helper writes it before
// each step, so that a run that was killed part-way leaves a record of what
// may need undoing; the program reads it to tell its tunnel from any other
// interface of the same name, and whether the kill switch holds.
enum class RecordPhase {
  BringingUp,  // a bring-up (or a swap) had started; if no helper runs, it died
  Up,          // the tunnel was up when the helper last finished
  TakingDown,  // a teardown had started
};

struct HelperRecord {
  RecordPhase phase = RecordPhase::BringingUp;
  int ifindex = 0;            // the interface wg-quick made; 0 until it exists
  std::string peer;           // the configured peer's public key
  bool full_tunnel = false;   // one peer with a /0: everything goes through it
  bool kill_switch = false;   // our nftables table is loaded
  std::uint32_t table = 0;    // wg-quick's routing table (its fwmark); 0 when none
  std::string dns;            // how DNS was applied: "", "resolved", "resolvconf:NAME" or "file"
};

std::string helper_record_text(const HelperRecord& r);
std::optional<HelperRecord> parse_helper_record(std::string_view text);

// The record at its fixed place; none when there is none or it cannot be read.
std::optional<HelperRecord> load_helper_record();

}  // namespace qv
