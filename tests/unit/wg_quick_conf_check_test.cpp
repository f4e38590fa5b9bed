/*
 * Checks wg_quick_conf_refusal, which takes the text of a wg-quick configuration and returns
 * nothing when it is accepted, or else a message starting with "tunnel configuration refused: ".
 * The cases cover script hooks and SaveConfig in any case or spacing, text that is not UTF-8 or
 * that holds control characters, the kMaxWgQuickConfBytes size limit, and the syntax allowed in
 * Address, AllowedIPs and DNS values.
 */
#include <gtest/gtest.h>

#include <string>

#include "tunnel/wg_quick/conf_check.h"

namespace {

using qv::wg_quick_conf_refusal;

// A minimal accepted configuration, with an interface and one peer, that the cases add their lines
// to.
const std::string kGood =
    "[Interface]\n"
    "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
    "Address = 10.201.0.2/32\n"
    "\n"
    "[Peer]\n"
    "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "Endpoint = 10.200.0.1:51820\n"
    "AllowedIPs = 0.0.0.0/0\n";

TEST(WgQuickConfCheck, ScriptHooksAndSaveConfigAreRefusedHoweverWritten) {
  const std::string hook_why = ", which would run a command as root";
  struct Case {
    const char* line;
    std::string refusal;  // empty: accepted
  };
  // Key names match in any case and with any blanks around them, Unicode spaces included. A
  // refused key must stand whole, so PostUpper and Post Up pass, and anything after # is a
  // comment. SaveConfig is refused for any value but false, and also when it has no value at all.
  const Case cases[] = {
      {"PostUp = iptables -A FORWARD -j ACCEPT", "it holds a PostUp line" + hook_why},
      {"PreUp=touch /tmp/x", "it holds a PreUp line" + hook_why},
      {"predown = x", "it holds a PreDown line" + hook_why},
      {"POSTDOWN\t=\tx", "it holds a PostDown line" + hook_why},
      {"   PostUp   =x", "it holds a PostUp line" + hook_why},
      {"PostUp = x\r", "it holds a PostUp line" + hook_why},
      {"\xC2\xA0PostUp\xE2\x80\x83= x", "it holds a PostUp line" + hook_why},  // NBSP, em space
      {"\vPostUp\f= x", "it holds control characters"},  // vertical tab, form feed
      {"PostUp", "it holds a PostUp line" + hook_why},  // no value: refused all the same
      {"PostUp = x # comment", "it holds a PostUp line" + hook_why},
      {"SaveConfig = true", "SaveConfig = true would let wg-quick rewrite it"},
      {"saveconfig=TRUE", "SaveConfig = true would let wg-quick rewrite it"},
      {"SaveConfig = yes", "SaveConfig = true would let wg-quick rewrite it"},
      {"SaveConfig", "SaveConfig = true would let wg-quick rewrite it"},
      {"SaveConfig = false", ""},
      {"SaveConfig = False # never", ""},
      {"# PostUp = commented out", ""},
      {"Address = 10.0.0.2/32 # PostUp = in a comment", ""},
      {"PostUpper = 1", ""},
      {"Post Up = x", ""},
      {"Table = off", ""},
      {"DNS = 10.201.0.1", ""},
  };
  for (const Case& c : cases) {
    // Wherever the line stands: in the interface, in a peer, or last without a line end.
    for (const std::string& conf : {std::string(c.line) + "\n" + kGood, kGood + c.line + "\n", kGood + c.line}) {
      auto refusal = wg_quick_conf_refusal(conf);
      if (c.refusal.empty()) {
        EXPECT_FALSE(refusal) << c.line << " -> " << refusal.value_or("");
      } else {
        // The refusal is compared whole, prefix included; "(accepted)" shows up in the failure
        // message when nothing was refused.
        EXPECT_EQ(refusal.value_or("(accepted)"), "tunnel configuration refused: " + c.refusal) << c.line;
      }
    }
  }
}

TEST(WgQuickConfCheck, OrdinaryConfigurationsPass) {
  EXPECT_FALSE(wg_quick_conf_refusal(kGood));
  // Turns every line end into CRLF, so a carriage return before each newline must be accepted as
  // part of the line end.
  std::string crlf;
  for (char c : kGood) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_FALSE(wg_quick_conf_refusal(crlf));
  // Non-ASCII UTF-8 in a comment and a tab before a key are both accepted.
  EXPECT_FALSE(wg_quick_conf_refusal("[Interface]\n# Zürich – exit\n\tAddress = 10.0.0.2/32\n"));
}

TEST(WgQuickConfCheck, TextThatCouldBeReadTwoWaysIsRefused) {
  struct Case {
    std::string conf;
    const char* refusal;
  };
  // A NUL, escape or DEL byte is refused as a control character wherever it stands. A byte that
  // cannot start a UTF-8 sequence, or a sequence cut short by the newline, is refused as not
  // UTF-8.
  const Case cases[] = {
      {kGood + "# \xFF\xFE\n", "it is not UTF-8 text"},
      {kGood + "# \xC3\n", "it is not UTF-8 text"},
      // A shell reading the file drops the NUL and sees "PostUp".
      {std::string("Post\0Up = x\n", 12) + kGood, "it holds control characters"},
      {kGood + "\x1B[2J\n", "it holds control characters"},
      {kGood + "\x7F\n", "it holds control characters"},
      {kGood + std::string(qv::kMaxWgQuickConfBytes, '#'), "it is larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wg_quick_conf_refusal(c.conf).value_or("(accepted)"),
              std::string("tunnel configuration refused: ") + c.refusal);
  }
  std::string at_limit = kGood;
  // Pads with newlines to exactly kMaxWgQuickConfBytes, and that passes. kGood plus that many
  // bytes fails, so the limit is inclusive.
  at_limit += std::string(qv::kMaxWgQuickConfBytes - at_limit.size(), '\n');
  EXPECT_FALSE(wg_quick_conf_refusal(at_limit));
}

TEST(WgQuickConfCheck, AddressesAllowedIpsAndDnsHoldOnlyTheirOwnSyntax) {
  const std::string not_ip = ", which is not an IP address with an optional prefix length";
  const std::string not_dns = ", which is neither an IP address nor a host name";
  struct Case {
    std::string line;
    std::string refusal;  // empty: accepted
  };
  // Values are comma-separated, with blanks optional around the commas. An address may carry a
  // prefix length of at most 32 for IPv4 or 128 for IPv6, with no leading zeros in the prefix or
  // in an octet. An empty DNS value passes, but an empty item between two commas does not.
  const Case cases[] = {
      {"Address = 10.201.0.2/32, fd00::2/128", ""},
      {"Address = 10.201.0.2", ""},
      {"address=10.201.0.2/24 ,\tfd00::2/64", ""},
      {"AllowedIPs = 0.0.0.0/0, ::/0", ""},
      {"AllowedIPs = ::ffff:10.0.0.1/128", ""},
      {"DNS = 10.66.0.1, fd00::53, corp.example, my_host-1.local", ""},
      {"DNS =", ""},
      {"Address = /root/*", "Address holds \"/root/*\"" + not_ip},
      {"Address = 10.0.0.2/33", "Address holds \"10.0.0.2/33\"" + not_ip},
      {"Address = fd00::2/129", "Address holds \"fd00::2/129\"" + not_ip},
      {"Address = 10.0.0.2/032", "Address holds \"10.0.0.2/032\"" + not_ip},
      {"Address = 10.0.0.2/", "Address holds \"10.0.0.2/\"" + not_ip},
      {"Address = 10.0.0.2 10.0.0.3", "Address holds \"10.0.0.2 10.0.0.3\"" + not_ip},
      {"Address = 10.0.0.2,,10.0.0.3", "Address holds \"\"" + not_ip},
      {"Address = 010.0.0.2", "Address holds \"010.0.0.2\"" + not_ip},
      {"Address = $(id)", "Address holds \"$(id)\"" + not_ip},
      {"AllowedIPs = 10.?.0.0/16", "AllowedIPs holds \"10.?.0.0/16\"" + not_ip},
      {"AllowedIPs = fe80::1%eth0/128", "AllowedIPs holds \"fe80::1%eth0/128\"" + not_ip},
      {"DNS = 10.66.0.1, /etc/*", "DNS holds \"/etc/*\"" + not_dns},
      {"DNS = 10.66.0.1/32", "DNS holds \"10.66.0.1/32\"" + not_dns},
      {"DNS = -rf", "DNS holds \"-rf\"" + not_dns},
      {"DNS = a..b", "DNS holds \"a..b\"" + not_dns},
      {"DNS = {a,b}", "DNS holds \"{a\"" + not_dns},
      {"DNS = " + std::string(64, 'a') + ".example", "DNS holds \"" + std::string(60, 'a') + "\u2026\"" + not_dns},
  };
  // A refusal quotes only the first bad item, as "{a" from {a,b} shows. A long item is cut to its
  // first 60 characters plus a marker, as with the 64-letter name.
  for (const Case& c : cases) {
    // Each line stands alone in the interface section, ahead of a minimal peer.
    auto refusal = wg_quick_conf_refusal("[Interface]\n" + c.line + "\n[Peer]\nPublicKey = k\n");
    if (c.refusal.empty()) {
      EXPECT_FALSE(refusal) << c.line << " -> " << refusal.value_or("");
    } else {
      EXPECT_EQ(refusal.value_or("(accepted)"), "tunnel configuration refused: " + c.refusal) << c.line;
    }
  }
}

}  // namespace
