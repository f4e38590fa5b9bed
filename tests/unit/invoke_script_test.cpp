// The injected invoke script: every place filled, the key embedded as a
// string literal that gives back exactly the key, and each channel using its
// own shell's objects alone. (tests/page/invoke_webview2.test.mjs runs the
// WebView2 form.)
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/invoke_script.h"

namespace qv {
namespace {

using nlohmann::json;

constexpr PageChannel kChannels[] = {PageChannel::WebKitReply, PageChannel::WebView2Message};

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The literal the script assigns to `key`, read back as JSON.
json embedded_key(const std::string& script) {
  const std::string start = "const key = ";
  const size_t from = script.find(start);
  if (from == std::string::npos) return json(json::value_t::discarded);
  const size_t end = script.find(";\n", from);
  return json::parse(script.substr(from + start.size(), end - from - start.size()), nullptr, false);
}

TEST(InvokeScript, EveryPlaceIsFilled) {
  for (PageChannel channel : kChannels) {
    const std::string script = invoke_script("0123456789abcdef0123456789abcdef", channel);
    EXPECT_EQ(script.find('@'), std::string::npos) << script;
    EXPECT_EQ(count(script, "const send = "), 1U);
    EXPECT_EQ(count(script, "const key = \"0123456789abcdef0123456789abcdef\";\n"), 1U);
    EXPECT_TRUE(script.starts_with("(() => {\n  'use strict';\n"));
    EXPECT_TRUE(script.ends_with("})();"));
  }
}

TEST(InvokeScript, TheKeyIsEmbeddedAsAStringThatGivesItBack) {
  const std::vector<std::string> keys = {
      "",
      "0123456789abcdef0123456789abcdef",
      "quote ' and \" and \\ and `${x}`",
      "line\nbreak\r and \u2028 and \u2029",
      "</script><script>alert(1)</script>",
      "'; window.stolen = key; '",
      "@CHANNEL@",
      "@KEY@",
      "\x01\x1f\x7f",
      "é ü 中 😀",
  };
  for (const std::string& key : keys) {
    for (PageChannel channel : kChannels) {
      SCOPED_TRACE(key);
      const std::string script = invoke_script(key, channel);
      EXPECT_EQ(embedded_key(script), json(key));
      // One line, in ASCII: nothing in it can end the literal or the line.
      const size_t from = script.find("const key = ");
      const std::string line = script.substr(from, script.find('\n', from) - from);
      for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << line;
      // What looks like a place to fill is left as it is.
      EXPECT_EQ(count(script, "const send = "), 1U);
    }
  }
}

TEST(InvokeScript, EachChannelUsesItsOwnShellsObjects) {
  const std::string webkit = invoke_script("k", PageChannel::WebKitReply);
  const std::string webview2 = invoke_script("k", PageChannel::WebView2Message);
  EXPECT_NE(webkit.find("window.webkit.messageHandlers.qv"), std::string::npos);
  EXPECT_EQ(webkit.find("chrome.webview"), std::string::npos);
  EXPECT_NE(webview2.find("window.chrome.webview"), std::string::npos);
  EXPECT_NE(webview2.find("addEventListener('message'"), std::string::npos);
  EXPECT_EQ(webview2.find("webkit"), std::string::npos);
  // Both define the same global with the byte lists packed the same way.
  for (const std::string* s : {&webkit, &webview2}) {
    EXPECT_EQ(count(*s, "Object.defineProperty(window, '__QV__'"), 1U);
    EXPECT_EQ(count(*s, "message.bytes[name] = text;"), 1U);
  }
}

TEST(InvokeScript, EachLoadGetsAFreshKey) {
  std::set<std::string> keys;
  for (int i = 0; i < 16; ++i) {
    const std::string key = new_page_key();
    ASSERT_EQ(key.size(), 32U);
    for (char c : key) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 16U);
}

}  // namespace
}  // namespace qv
