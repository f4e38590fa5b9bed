/*
 * Checks judge_tunnel, which weighs the kernel's facts about an interface, the helper's saved
 * record and the peer the interface runs, and turns them into a TunnelView. It also checks the
 * text forms of TunnelView and HelperRecord. Each health case starts from a record and facts that
 * agree on a working full tunnel, then changes one thing. The text cases require that written text
 * parses back to the same values, and that incomplete or malformed text is not read.
 */
#include <gtest/gtest.h>

#include <string>

#include "tunnel/wg_quick/helper_record.h"
#include "tunnel/wg_quick/tunnel_health.h"

namespace {

using qv::HelperRecord;
using qv::LinkFacts;
using qv::RecordPhase;

const char* kPeer = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// The record of a finished bring-up on interface index 7, with a full tunnel and the kill switch
// on.
HelperRecord full_tunnel_record() {
  HelperRecord r;
  r.phase = RecordPhase::Up;
  r.ifindex = 7;
  r.peer = kPeer;
  r.full_tunnel = true;
  r.kill_switch = true;
  r.table = 51820;
  return r;
}

// Facts for an existing tun interface at index 7 that is administratively up and holds a default
// route; for that record judge_tunnel calls this up.
LinkFacts carrying() {
  LinkFacts f;
  f.exists = true;
  f.ifindex = 7;
  f.admin_up = true;
  f.kind = "tun";
  f.default_route = true;
  f.any_route = true;
  return f;
}

TEST(TunnelHealth, UpMeansTheInterfaceWeMadeIsUpAndCarriesTraffic) {
  struct Case {
    const char* what;
    // Each case edits the facts, the record or the peer in place before the judgement.
    void (*change)(LinkFacts&, std::optional<HelperRecord>&, std::optional<std::string>&);
    std::string why_not;  // empty: up
  };
  // A record still bringing up, or no record at all, makes the interface not ours even when the
  // facts are good. A split tunnel needs only some route through the interface, while a full
  // tunnel needs the default route.
  const Case cases[] = {
      {"all in place", [](LinkFacts&, std::optional<HelperRecord>&, std::optional<std::string>&) {}, ""},
      {"the kernel's WireGuard", [](LinkFacts& f, auto&, auto&) { f.kind = "wireguard"; }, ""},
      {"a split tunnel with its routes",
       [](LinkFacts& f, std::optional<HelperRecord>& r, auto&) {
         r->full_tunnel = false;
         f.default_route = false;
       },
       ""},
      {"gone", [](LinkFacts& f, auto&, auto&) { f = LinkFacts{}; }, "the interface is gone"},
      {"another interface of that name", [](LinkFacts& f, auto&, auto&) { f.ifindex = 8; },
       "the interface is not the one this program brought up"},
      {"set down", [](LinkFacts& f, auto&, auto&) { f.admin_up = false; }, "the interface is down"},
      {"not WireGuard", [](LinkFacts& f, auto&, auto&) { f.kind = "veth"; },
       "the interface is not a WireGuard interface"},
      {"its default route flushed", [](LinkFacts& f, auto&, auto&) { f.default_route = false; },
       "the routes through the interface are gone"},
      {"a split tunnel without routes",
       [](LinkFacts& f, std::optional<HelperRecord>& r, auto&) {
         r->full_tunnel = false;
         f.default_route = f.any_route = false;
       },
       "the routes through the interface are gone"},
      {"another peer running", [](LinkFacts&, auto&, std::optional<std::string>& p) { p = "someone else"; },
       "the interface runs another peer"},
      {"the helper never finished", [](LinkFacts&, std::optional<HelperRecord>& r, auto&) {
         r->phase = RecordPhase::BringingUp;
       },
       "the interface is not one this program brought up"},
      {"no record at all", [](LinkFacts&, std::optional<HelperRecord>& r, auto&) { r.reset(); },
       "the interface is not one this program brought up"},
  };
  for (const Case& c : cases) {
    LinkFacts facts = carrying();
    std::optional<HelperRecord> record = full_tunnel_record();
    std::optional<std::string> peer = kPeer;
    c.change(facts, record, peer);
    const qv::TunnelView view = qv::judge_tunnel(facts, record, peer);
    EXPECT_EQ(view.up, c.why_not.empty()) << c.what;
    EXPECT_EQ(view.why_not, c.why_not) << c.what;
    // The kill switch is what the record says, up or not.
    EXPECT_EQ(view.kill_switch, record && record->kill_switch) << c.what;
  }
  // A failed link read leaves up false but sets unread, so a caller can tell it apart from an
  // interface seen down; the kill switch still comes from the record.
  const qv::TunnelView unread = qv::judge_tunnel(std::unexpected(std::string("no netlink")), full_tunnel_record());
  EXPECT_FALSE(unread.up);
  EXPECT_TRUE(unread.unread) << "a failed read must not pass for a tunnel seen down";
  EXPECT_TRUE(unread.kill_switch);
  // Facts that were read are an answer, whatever they say.
  EXPECT_FALSE(qv::judge_tunnel(LinkFacts{}, full_tunnel_record()).unread);
}

TEST(TunnelHealth, TheStatusTextReadsBackAsWritten) {
  qv::TunnelView view;
  view.kill_switch = true;
  view.to_take_down = true;
  view.peer = kPeer;
  view.why_not = "the interface is gone";
  // The reason goes in parentheses after down, and the kill switch and to_take_down print as on
  // and yes.
  const std::string text = qv::tunnel_view_text(view);
  EXPECT_EQ(text, std::string("tunnel: down (the interface is gone)\nkill switch: on\npeer: ") + kPeer +
                      "\nto take down: yes\n");
  auto back = qv::parse_tunnel_view_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ((std::tuple{back->up, back->kill_switch, back->to_take_down, back->peer, back->why_not}),
            (std::tuple{false, true, true, std::string(kPeer), std::string("the interface is gone")}));
  // Text that is not a status report, such as a usage line, gives no view.
  EXPECT_FALSE(qv::parse_tunnel_view_text("usage: qv-tunnel-helper up|down|status\n"));
}

TEST(HelperRecord, OnlyAWholeWellFormedRecordIsRead) {
  const HelperRecord r = full_tunnel_record();
  const std::string text = qv::helper_record_text(r);
  auto back = qv::parse_helper_record(text);
  ASSERT_TRUE(back);
  // Writing the parsed record again must give the same text, so the format round-trips.
  EXPECT_EQ(qv::helper_record_text(*back), text);
  // Text cut short by one character or with no phase must fail. So must an unknown phase, a
  // negative interface index, a kill-switch line written as yes, or a line without =.
  for (const std::string& bad : {text.substr(0, text.size() - 1),  // cut short
                                 std::string("ifindex=7\n"),       // no phase
                                 std::string("phase=sideways\n"), std::string("phase=up\nifindex=-3\n"),
                                 std::string("phase=up\nkill-switch=yes\n"), std::string("phase=up\nnonsense\n")}) {
    EXPECT_FALSE(qv::parse_helper_record(bad)) << bad;
  }
}

}  // namespace
