// What the tray and the notices say for each status the page reports: the
// rules both shells share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/desktop_presentation.h"

namespace qv {
namespace {

using S = ConnectionShown;

DesktopStatus status(S state, bool signed_in, std::string target, std::string location = "") {
  DesktopStatus s;
  s.state = state;
  s.signed_in = signed_in;
  s.target = std::move(target);
  s.location = std::move(location);
  return s;
}

TEST(DesktopPresentation, TrayFollowsTheReportedState) {
  struct Case {
    DesktopStatus status;
    TrayIconLook icon;
    const char* description;
    const char* tooltip;
    const char* connect_label;
    bool connect_on;
    bool disconnect_on;
  };
  const Case cases[] = {
      {status(S::Unprotected, false, "Berlin"), TrayIconLook::Unprotected, "Unprotected", "Quarvelin VPN: Unprotected",
       "Connect to Berlin", false, false},
      {status(S::Unprotected, true, ""), TrayIconLook::Unprotected, "Unprotected", "Quarvelin VPN: Unprotected", "Connect", true,
       false},
      {status(S::Connecting, true, "Paris"), TrayIconLook::Connecting, "Connecting", "Quarvelin VPN: Connecting", "Connect to Paris",
       false, false},
      {status(S::Protected, true, "Paris", "Paris"), TrayIconLook::Protected, "Protected", "Quarvelin VPN: Protected via Paris",
       "Connect to Paris", false, true},
      {status(S::Protected, true, "Paris"), TrayIconLook::Protected, "Protected", "Quarvelin VPN: Protected", "Connect to Paris",
       false, true},
      {status(S::Disconnecting, true, "Paris", "Paris"), TrayIconLook::Connecting, "Disconnecting", "Quarvelin VPN: Disconnecting",
       "Connect to Paris", false, false},
      // Only Protected names the place in the tooltip.
      {status(S::Connecting, true, "Paris", "Oslo"), TrayIconLook::Connecting, "Connecting", "Quarvelin VPN: Connecting",
       "Connect to Paris", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(connection_shown_name(c.status.state)) + " target=" + c.status.target);
    const TrayLook look = tray_look_for(c.status);
    EXPECT_EQ(look.icon, c.icon);
    EXPECT_EQ(look.tooltip, c.tooltip);
    EXPECT_EQ(look.icon_description, c.description);
    ASSERT_EQ(look.menu.size(), 4u);
    const TrayCommand order[] = {TrayCommand::Connect, TrayCommand::Disconnect, TrayCommand::ShowWindow,
                                 TrayCommand::Quit};
    const std::string labels[] = {c.connect_label, "Disconnect", "Show window", "Quit"};
    const bool enabled[] = {c.connect_on, c.disconnect_on, true, true};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(look.menu[i].command, order[i]);
      EXPECT_EQ(look.menu[i].label, labels[i]);
      EXPECT_EQ(look.menu[i].enabled, enabled[i]) << labels[i];
      EXPECT_EQ(tray_command_allowed(c.status, order[i]), enabled[i]) << labels[i];
    }
    EXPECT_EQ(tunnel_shown_up(c.status), c.status.state == S::Protected || c.status.state == S::Connecting);
  }
}

TEST(DesktopPresentation, NamesAreShownOnOneLineAndCut) {
  const std::string long_name(5000, 'x');
  const std::string cut = std::string(kShownNameMaxChars - 1, 'x') + "\u2026";
  const std::string fits(kShownNameMaxChars, 'y');
  // name as the service sent it, as shown
  const std::pair<std::string, std::string> cases[] = {
      {"San_Jose", "San_Jose"},
      {"Trinidad & Tobago <b>", "Trinidad & Tobago <b>"},
      {"New\nYork", "New York"},
      {"  Tab\there\r\n\r\nand there  ", "Tab here and there"},
      {std::string("NUL\0in", 6), "NUL in"},
      {"bell\a and del\x7f", "bell and del"},
      {"next\u0085line", "next line"},
      {"Z\u00fcrich #2", "Z\u00fcrich #2"},
      {"bad \xff byte", "bad \ufffd byte"},
      {long_name, cut},
      {fits, fits},
      {fits + "y", std::string(kShownNameMaxChars - 1, 'y') + "\u2026"},
      {" \n ", ""},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(shown_name(name), shown) << name.substr(0, 60);
  // Cut by characters, never inside one.
  const std::string umlauts = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "\u00fc";
    return s;
  }();
  std::string umlauts_cut;
  for (size_t i = 0; i + 1 < kShownNameMaxChars; ++i) umlauts_cut += "\u00fc";
  EXPECT_EQ(shown_name(umlauts), umlauts_cut + "\u2026");

  // The tray carries the shown form.
  const TrayLook look = tray_look_for(status(S::Protected, true, long_name + "\n", "Oslo\nNorth"));
  EXPECT_EQ(look.menu[0].label, "Connect to " + cut);
  EXPECT_EQ(look.tooltip, "Quarvelin VPN: Protected via Oslo North");
}

TEST(DesktopPresentation, AccessKeyMarkersAreDoubled) {
  struct Case {
    const char* label;
    char marker;
    const char* escaped;
  };
  const Case cases[] = {
      {"Connect to San_Jose", '_', "Connect to San__Jose"},
      {"__init__", '_', "____init____"},
      {"A & B_c", '&', "A && B_c"},
      {"plain", '_', "plain"},
      {"", '_', ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_access_keys(c.label, c.marker), c.escaped) << c.label;
}

struct Step {
  DesktopStatus status;
  const char* summary;  // nullptr: no notice
  const char* body;
  bool urgent;
};

Step step(S state, std::string location, const char* summary = nullptr, const char* body = nullptr,
          bool dropped = false) {
  DesktopStatus s = status(state, true, "Berlin", std::move(location));
  s.dropped = dropped;
  return {s, summary, body, dropped && summary != nullptr};
}

void expect_notices(const std::vector<Step>& steps) {
  NoticeTracker tracker;
  int n = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE("step " + std::to_string(n++) + ": " + connection_shown_name(st.status.state) + " " +
                 st.status.location + (st.status.dropped ? " dropped" : ""));
    const auto notice = notice_for(tracker, st.status);
    if (!st.summary) {
      EXPECT_FALSE(notice.has_value()) << notice->summary << " / " << notice->body;
      continue;
    }
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->summary, st.summary);
    EXPECT_EQ(notice->body, st.body);
    EXPECT_EQ(notice->urgent, st.urgent);
  }
}

constexpr const char* kDisconnected = "Your traffic is no longer protected by Quarvelin VPN.";
constexpr const char* kDown = "The tunnel went down outside Quarvelin VPN. You are not protected.";

TEST(DesktopPresentation, EachChangeIsToldOnce) {
  expect_notices({
      step(S::Unprotected, ""),
      step(S::Connecting, ""),
      step(S::Protected, "Berlin", "Connected", "Protected via Berlin"),
      step(S::Protected, "Berlin"),
      step(S::Disconnecting, "Berlin"),
      step(S::Unprotected, "", "Disconnected", kDisconnected),
      step(S::Unprotected, ""),
      step(S::Connecting, ""),
      step(S::Unprotected, ""),  // a connect that failed: the page says why
      step(S::Connecting, ""),
      step(S::Protected, "Paris", "Connected", "Protected via Paris"),
      step(S::Unprotected, "", "Tunnel down", kDown, true),
      step(S::Unprotected, "", nullptr, nullptr, true),
      step(S::Connecting, ""),
      step(S::Protected, "", "Connected", "Your traffic is protected by Quarvelin VPN."),
      step(S::Connecting, "", "Tunnel down", kDown, true),
  });
}

TEST(DesktopPresentation, NoticesCarryTheShownName) {
  expect_notices({
      step(S::Connecting, ""),
      step(S::Protected, "Trinidad & Tobago\n<a href=x>y</a>", "Connected",
           "Protected via Trinidad & Tobago <a href=x>y</a>"),
  });
}

}  // namespace
}  // namespace qv
