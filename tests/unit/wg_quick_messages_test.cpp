/*
 * Checks that wg_quick_failure_text cuts wg-quick's standard error down to the lines a user can
 * act on, and that hide_keys replaces key-like runs with "(key hidden)". The shared preamble is
 * the noise of the kernel-module fallback; on its own it reduces to empty text.
 */
#include <gtest/gtest.h>

#include <string>

#include "tunnel/helper/wg_quick_messages.h"

namespace {

using qv::hide_keys;
using qv::wg_quick_failure_text;

// What wg-quick writes on a machine without the kernel module, up to the
// step that failed.
const std::string kFallbackPreamble =
    "[#] ip link add quarvelin-vpn type wireguard\n"
    "Error: Unknown device type.\n"
    "[!] Missing WireGuard kernel module. Falling back to slow userspace implementation.\n"
    "[#] wireguard-go quarvelin-vpn\n"
    "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90\n"
    "\xE2\x94\x82   Running wireguard-go is not required because this  \xE2\x94\x82\n"
    "\xE2\x94\x82         https://www.wireguard.com/install/           \xE2\x94\x82\n"
    "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x98\n";

TEST(WgQuickMessages, OnlyWhatTheUserCanActOnRemains) {
  struct Case {
    std::string err;
    std::string text;
  };
  // Echoed [#] command lines and the preamble are dropped, and keys are hidden. The kernel's error
  // survives only when no fallback follows it. The result has no trailing newline, blank input
  // gives empty text, and an invalid byte becomes the UTF-8 replacement character.
  const Case cases[] = {
      {"wg-quick: `quarvelin-vpn' already exists\n", "wg-quick: `quarvelin-vpn' already exists"},
      {kFallbackPreamble + "[#] wg setconf quarvelin-vpn /dev/fd/63\n"
                           "Key is not the correct length or format: `yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3f'\n"
                           "Configuration parsing error\n"
                           "[#] ip link delete dev quarvelin-vpn\n",
       "Key is not the correct length or format: `(key hidden)'\nConfiguration parsing error"},
      {kFallbackPreamble + "[#] resolvconf -a tun.quarvelin-vpn -m 0 -x\n"
                           "/usr/bin/wg-quick: line 32: resolvconf: command not found\n",
       "/usr/bin/wg-quick: line 32: resolvconf: command not found"},
      // Without the fallback, the kernel's refusal is the failure itself.
      {"[#] ip link add quarvelin-vpn type wireguard\nError: Unknown device type.\n", "Error: Unknown device type."},
      {kFallbackPreamble, ""},
      {"", ""},
      {"  \n\t\n", ""},
      {"bad \xFF byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(wg_quick_failure_text(c.err), c.text) << c.err;
}

// A run counts as a key at 32 characters or more: 31 letters stay and 32 are hidden. Shorter runs
// stay untouched, even with +, / or = in them.
TEST(WgQuickMessages, KeyLikeRunsAreHidden) {
  EXPECT_EQ(hide_keys("PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs= end"),
            "PrivateKey = (key hidden) end");
  EXPECT_EQ(hide_keys("a/b/c.conf 10.0.0.1/32 short+run="), "a/b/c.conf 10.0.0.1/32 short+run=");
  EXPECT_EQ(hide_keys(std::string(31, 'A') + " " + std::string(32, 'B')), std::string(31, 'A') + " (key hidden)");
  EXPECT_EQ(hide_keys(""), "");
}

}  // namespace
