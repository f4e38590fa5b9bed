/*
 * Tests the text form of a saved session: the writer emits compact JSON with sorted keys and raw
 * UTF-8. The reader takes that text back, accepts extra keys and surrounding whitespace, and
 * refuses any other shape.
 */
#include <gtest/gtest.h>

#include "account/session_file.h"

namespace qv {
namespace {

TEST(SessionText, WrittenFormIsCompactSortedRawUtf8) {
  // The keys come out in the order base, token, username, sorted rather than in field order; only
  // the quote, backslash and newline are escaped, and the non-ASCII bytes pass through as they
  // are.
  EXPECT_EQ(session_file_text({"https://api.example", "Zo\xC3\xAB \"q\"", "t\\k\n"}),
            "{\"base\":\"https://api.example\",\"token\":\"t\\\\k\\n\",\"username\":\"Zo\xC3\xAB \\\"q\\\"\"}");
}

TEST(SessionText, WrittenFormReadsBack) {
  // A non-ASCII name and a control byte must survive the round trip unchanged.
  SavedSession s{"b", "\xE5\x90\x8D", "\x01"};
  auto back = parse_session_text(session_file_text(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->base, s.base);
  EXPECT_EQ(back->username, s.username);
  EXPECT_EQ(back->token, s.token);
}

TEST(SessionText, AcceptedAndRefusedForms) {
  // Empty strings are accepted, and an unknown key is ignored whatever its value type.
  EXPECT_TRUE(parse_session_text(R"({"token":"","username":"","base":"","x":1})"));
  EXPECT_TRUE(parse_session_text(" \n{\"base\":\"a\",\"username\":\"u\",\"token\":\"t\"}\t\r\n"));
  // Refused: empty input, an empty object, non-objects, a missing token, a non-string token, data
  // after the object, a leading UTF-8 byte-order mark and an invalid byte inside a value.
  for (const char* bad : {"", "{}", "null", "[\"a\"]", "{\"base\":\"a\",\"username\":\"u\"}",
                          "{\"base\":\"a\",\"username\":\"u\",\"token\":1}",
                          "{\"base\":\"a\",\"username\":\"u\",\"token\":\"t\"} 1",
                          "\xEF\xBB\xBF{\"base\":\"a\",\"username\":\"u\",\"token\":\"t\"}",
                          "{\"base\":\"a\xFF\",\"username\":\"u\",\"token\":\"t\"}"}) {
    EXPECT_FALSE(parse_session_text(bad)) << bad;
  }
}

}  // namespace
}  // namespace qv
