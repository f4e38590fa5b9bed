/*
 * Tests small shared text helpers: lossy UTF-8 repair and validity, prefixes counted in
 * characters, trimming and folding of Unicode space, strict IP address recognition, URL
 * path-segment escaping, HTTP status text, log-text escaping and JSON nesting limits. Each test
 * runs a table or list of inputs through one helper and compares the results.
 */
#include <gtest/gtest.h>

#include "account/geo.h"
#include "account/http_status.h"
#include "account/url_path.h"
#include "platform/bounded_json.h"
#include "platform/log.h"
#include "platform/unicode_space.h"
#include "platform/utf8.h"

namespace qv {
namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"Zo\xC3\xAB", "Zo\xC3\xAB"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated 3-byte sequence: one replacement
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // Validity is defined as lossy repair leaving the input unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

// The count is in code points, so a four-byte character counts as one. A limit past the end
// returns the whole input.
TEST(Utf8, PrefixCountsCharactersNotBytes) {
  EXPECT_EQ(utf8_prefix("abc", 2), "ab");
  EXPECT_EQ(utf8_prefix("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6");
  EXPECT_EQ(utf8_prefix("a\xF0\x9F\x98\x80z", 2), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_prefix("short", 220), "short");
  EXPECT_EQ(utf8_prefix("", 3), "");
}

TEST(UnicodeSpace, TrimAndFold) {
  // Multi-byte space characters are trimmed along with ASCII whitespace, while space inside the
  // text stays.
  EXPECT_EQ(trim_unicode_space(" \t\n laptop\xE2\x80\x83\xC2\xA0"), "laptop");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80"), "");
  EXPECT_EQ(trim_unicode_space("a b"), "a b");
  EXPECT_EQ(trim_unicode_space("\xC3\xA4"), "\xC3\xA4");  // a letter ending in a continuation byte stays
  // Folding turns every run of whitespace, including CR LF and indentation, into one space and
  // trims both ends, so multi-line command output compares as one line.
  EXPECT_EQ(fold_unicode_space("SERVICE_NAME: x\r\n        TYPE               : 10\n\n  STATE : 4  RUNNING \n"),
            "SERVICE_NAME: x TYPE : 10 STATE : 4 RUNNING");
  // Non-ASCII line breaks fold to a single space the same way.
  EXPECT_EQ(fold_unicode_space("a\xE2\x80\xA8" "b\xC2\x85" "c"), "a b c");
  EXPECT_EQ(fold_unicode_space(" \n "), "");
}

// Only text that is exactly one address passes. Trailing whitespace, a port, brackets, a zone
// index, a prefix length, a leading zero in an IPv4 octet, an octet over 255 and a ninth IPv6
// group are refused. Hex letters may be in either case.
TEST(IpAddress, WholeTextMustBeOneAddress) {
  for (const char* ok : {"1.2.3.4", "0.0.0.0", "255.255.255.255", "::", "::1", "2001:db8::8a2e:370:7334",
                         "::ffff:192.0.2.128", "FE80::1"}) {
    EXPECT_TRUE(is_ip_address(ok)) << ok;
  }
  for (const char* bad : {"", "1.2.3.4 ", "1.2.3.4:80", "1.2.3", "256.0.0.1", "1.2.3.04", "[::1]", "fe80::1%1",
                          "::1/128", "1:2:3:4:5:6:7:8:9", "host", "1.2.3.4\n"}) {
    EXPECT_FALSE(is_ip_address(bad)) << bad;
  }
}

TEST(PathSegment, NamesCannotLeaveTheirSegment) {
  EXPECT_EQ(path_segment("laptop-1_a.b~"), "laptop-1_a.b~");
  // Anything outside letters, digits and - _ . ~ is percent-encoded with uppercase hex, the slash
  // included, and non-ASCII text is encoded one byte at a time.
  EXPECT_EQ(path_segment("a/b?c#d%e f"), "a%2Fb%3Fc%23d%25e%20f");
  // A name of exactly one or two dots is encoded in full so it cannot act as a relative path step;
  // three dots are left as they are.
  EXPECT_EQ(path_segment(".."), "%2E%2E");
  EXPECT_EQ(path_segment("."), "%2E");
  EXPECT_EQ(path_segment("..."), "...");
  EXPECT_EQ(path_segment("Zo\xC3\xAB"), "Zo%C3%AB");
  EXPECT_EQ(path_segment(""), "");
}

TEST(StatusText, CodeAndStandardPhrase) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  // Codes without a standard phrase get a placeholder, even inside a known class such as 2xx.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace qv

namespace {

TEST(LogText, ControlCharactersAreEscapedSoOneEventIsOneLine) {
  struct Case {
    std::string in, out;
  };
  // Control bytes, DEL and the non-ASCII line break become backslash escapes in lowercase hex or
  // \n, \r, \t. Text that imitates a second log line therefore stays on the first. Other non-ASCII
  // text and backslashes pass through unchanged.
  const Case cases[] = {
      {"plain text, Zürich \xE2\x80\x94 ok", "plain text, Zürich \xE2\x80\x94 ok"},
      {"x\n[qv] api_connect: local tunnel up", "x\\n[qv] api_connect: local tunnel up"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0bell\a", 9) + "esc\x1b[2J del\x7f", "nul\\x00bell\\x07esc\\x1b[2J del\\x7f"},
      {"next\xC2\x85line", "next\\xc2\\x85line"},
      {"C:\\Program Files\\ \\n", "C:\\Program Files\\ \\n"},  // a backslash stays a backslash
  };
  for (const Case& c : cases) EXPECT_EQ(qv::escape_log_text(c.in), c.out);
}

}  // namespace

namespace {

TEST(JsonNesting, OnlyBracketsOutsideStringsCount) {
  struct Case {
    std::string text;
    size_t max;
    bool within;
  };
  // Depth counts openers minus closers outside strings and never drops below zero. A quote after a
  // backslash stays inside the string unless that backslash is itself escaped. max is the deepest
  // nesting still accepted, so depth 256 passes at 256 and 300 fails.
  const Case cases[] = {
      {"1", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {"[{\"a\": [1]}]", 3, true},
      {"[{\"a\": [1]}]", 2, false},
      {"[\"[[[[\", \"{{{{\"]", 1, true},      // brackets in strings are text
      {"[\"\\\"[[[[\"]", 1, true},            // an escaped quote does not end the string
      {"[\"\\\\\", [[1]]]", 2, false},        // an escaped backslash does: the brackets after count
      {"]]]][[", 2, true},                    // closers first do not go below zero
      {std::string(300, '[') + std::string(300, ']'), 256, false},
      {std::string(256, '{') + std::string(256, '}'), 256, true},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::json_nesting_within(c.text, c.max), c.within) << c.text;
  // parse_outside_json refuses 257 levels with a discarded value rather than an exception, and
  // shallow input parses as the library's own parser would.
  EXPECT_TRUE(qv::parse_outside_json(std::string(257, '[') + std::string(257, ']')).is_discarded());
  EXPECT_EQ(qv::parse_outside_json("[[1]]"), nlohmann::json::parse("[[1]]"));
}

}  // namespace
