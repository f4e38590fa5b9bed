// The fast parser must read every text exactly as nlohmann's parser does: the
// same value, or a discarded one where nlohmann refuses.
#include <gtest/gtest.h>

#include <string>

#include "platform/json_fast_parse.h"

namespace qv {
namespace {

using nlohmann::json;

void expect_same_as_nlohmann(const std::string& text) {
  const json ours = parse_json_fast(text);
  const json theirs = json::parse(text, nullptr, false);
  ASSERT_EQ(ours.is_discarded(), theirs.is_discarded()) << text;
  if (theirs.is_discarded()) return;
  EXPECT_EQ(ours, theirs) << text;
  EXPECT_EQ(ours.dump(), theirs.dump()) << text;
}

TEST(JsonFastParse, ReadsEveryTextAsNlohmannDoes) {
  const char* cases[] = {
      // numbers: unsigned, signed, float, the edges of 64 bits and beyond
      "[0, 1, -1, -0, 255, 256, 1.0, 1e2, 1E-2, -0.0, 0.5]",
      "[9223372036854775807, 9223372036854775808, 18446744073709551615, 18446744073709551616]",
      "[-9223372036854775808, -9223372036854775809, 1e308, 1e400, -1e400, 4.9e-324]",
      "[01]", "[1.]", "[.5]", "[+1]", "[1e]", "[-]",
      // strings: escapes, surrogates, control characters, bad UTF-8
      R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u4e2d", "\ud83d\ude00", "\ud800", "\udc00x"])",
      "[\"tab\there\"]", "[\"nul\x01\"]", "[\"\xff\"]", "[\"\xc3\xa9\"]", "[\"unterminated]",
      // objects: repeated keys, empty key, nesting, order
      R"({"b":1,"a":2,"a":3,"":4})", R"({"x":{"y":[{"z":null}]},"t":true,"f":false})",
      R"({"a" 1})", R"({"a":1,})", R"({1:2})",
      // whole documents: blanks, trailing text, nothing, lone values
      " \n\t[ ] ", "{}", "[1] x", "[1][2]", "", "   ", "null", "17", "\"s\"", "[", "]",
      "[true, false, null, nul]", "[1,,2]",
  };
  for (const char* text : cases) expect_same_as_nlohmann(text);
}

TEST(JsonFastParse, AnAvatarAsThePageSendsIt) {
  std::string text = R"({"data":[)";
  for (int i = 0; i < 512 * 1024; ++i) text += std::to_string(i % 256) + (i + 1 < 512 * 1024 ? "," : "");
  text += "]}";
  const json ours = parse_json_fast(text);
  ASSERT_TRUE(ours["data"].is_array());
  ASSERT_EQ(ours["data"].size(), 512u * 1024u);
  EXPECT_EQ(ours, json::parse(text));
}

}  // namespace
}  // namespace qv
