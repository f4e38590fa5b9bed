// A call message as the window shells and qv-bridge read it: what becomes of
// each shape of message, the byte lists sent beside or inside it, and the
// per-load key.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/page_message.h"
#include "platform/bounded_json.h"

namespace qv {
namespace {

using nlohmann::json;

// nested(2) gives "[[1]]", so depth counts the arrays opened around the 1.
std::string nested(size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

struct TextCase {
  const char* what;
  std::string text;
  // When fault is set, only the fault and the id are checked; otherwise id, cmd, args and key must
  // all match.
  std::optional<CallFault> fault;  // nothing: read as a call
  json id;
  std::string cmd;
  json args;
  std::optional<std::string> key;
};

TEST(PageMessage, EachShapeOfMessageReadsAsItShould) {
  // An absent args becomes an empty object, while an explicit null is kept. Unreadable text, a
  // non-object, invalid UTF-8 or trailing text all give NotAnObject with a null id. A missing or
  // non-text cmd gives NoCommand and keeps the id. TooDeep comes with a null id even where the
  // message carried id 1, so depth is judged before anything is taken out. Args nested
  // kMaxJsonNesting - 1 deep inside the outer object reach the bound exactly and pass, while the
  // same depth plus one in the id fails. Brackets inside a string are not counted.
  const std::vector<TextCase> cases = {
      {"a whole call", R"({"id":7,"key":"k","cmd":"api_me","args":{"a":[1,2]}})", std::nullopt, 7, "api_me",
       {{"a", {1, 2}}}, "k"},
      {"no args: an empty object", R"({"cmd":"vpn_active"})", std::nullopt, nullptr, "vpn_active", json::object(),
       std::nullopt},
      {"args kept as sent, even null", R"({"cmd":"x","args":null})", std::nullopt, nullptr, "x", nullptr,
       std::nullopt},
      {"an id of any type", R"({"id":{"k":[null]},"cmd":"x"})", std::nullopt, {{"k", {nullptr}}}, "x",
       json::object(), std::nullopt},
      {"a key that is not text is no key", R"({"key":5,"cmd":"x"})", std::nullopt, nullptr, "x", json::object(),
       std::nullopt},
      {"an empty name is a name", R"({"cmd":""})", std::nullopt, nullptr, "", json::object(), std::nullopt},
      {"other members ignored", R"({"cmd":"x","extra":1,"ids":[2]})", std::nullopt, nullptr, "x",
       json::object(), std::nullopt},
      {"not JSON", "this is not json", CallFault::NotAnObject, nullptr, "", nullptr, std::nullopt},
      {"empty text", "", CallFault::NotAnObject, nullptr, "", nullptr, std::nullopt},
      {"an array", R"([{"cmd":"x"}])", CallFault::NotAnObject, nullptr, "", nullptr, std::nullopt},
      {"a string", R"("x")", CallFault::NotAnObject, nullptr, "", nullptr, std::nullopt},
      {"invalid UTF-8", "{\"id\":10,\"cmd\":\"api_\xff\"}", CallFault::NotAnObject, nullptr, "", nullptr,
       std::nullopt},
      {"trailing text", R"({"cmd":"x"} {})", CallFault::NotAnObject, nullptr, "", nullptr, std::nullopt},
      {"no name, id kept", R"({"id":9})", CallFault::NoCommand, 9, "", nullptr, std::nullopt},
      {"a name that is no text", R"({"id":"a","cmd":5})", CallFault::NoCommand, "a", "", nullptr, std::nullopt},
      {"a null name", R"({"cmd":null})", CallFault::NoCommand, nullptr, "", nullptr, std::nullopt},
      {"too deep in args", R"({"id":1,"cmd":"x","args":{"x":)" + nested(300) + "}}", CallFault::TooDeep, nullptr,
       "", nullptr, std::nullopt},
      {"too deep in the id", R"({"id":)" + nested(kMaxJsonNesting) + R"(,"cmd":"x"})", CallFault::TooDeep,
       nullptr, "", nullptr, std::nullopt},
      {"at the bound itself", R"({"cmd":"x","args":)" + nested(kMaxJsonNesting - 1) + "}", std::nullopt, nullptr,
       "x", json::parse(nested(kMaxJsonNesting - 1)), std::nullopt},
      {"brackets in text do not count", R"({"cmd":"x","args":")" + std::string(1000, '[') + "\"}", std::nullopt,
       nullptr, "x", std::string(1000, '['), std::nullopt},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without byte lists in it, the text reads the same either way.
    for (const auto& read : {read_call_text(c.text), read_posted_call(c.text)}) {
      if (c.fault) {
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().fault, *c.fault);
        EXPECT_EQ(read.error().id, c.id);
      } else {
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->id, c.id);
        EXPECT_EQ(read->cmd, c.cmd);
        EXPECT_EQ(read->args, c.args);
        EXPECT_EQ(read->key, c.key);
      }
    }
  }
}

TEST(PageMessage, OnlyAPostedMessageTakesByteListsFromItsText) {
  // The WebKit shell takes them off the value before it is written as JSON.
  const std::string text = R"({"cmd":"x","args":{},"bytes":{"data":"ab"}})";
  // The plain reader ignores "bytes" and leaves args as {}. The posted reader moves each named
  // text into args as binary, so "ab" becomes the bytes 0x61 0x62 under "data".
  const auto as_text = read_call_text(text);
  const auto as_posted = read_posted_call(text);
  ASSERT_TRUE(as_text.has_value());
  ASSERT_TRUE(as_posted.has_value());
  EXPECT_EQ(as_text->args, json::object());
  EXPECT_EQ(as_posted->args, json({{"data", json::binary({'a', 'b'})}}));
}

TEST(PageMessage, AValueReadsAsItsText) {
  const json message = {{"id", 3}, {"cmd", "api_login"}, {"args", {{"username", "u"}}}};
  // A parsed object reads the same as its dumped text. An array and a discarded value are both
  // NotAnObject.
  const auto from_value = read_call_value(message);
  const auto from_text = read_call_text(message.dump());
  ASSERT_TRUE(from_value.has_value());
  ASSERT_TRUE(from_text.has_value());
  EXPECT_EQ(from_value->id, from_text->id);
  EXPECT_EQ(from_value->cmd, from_text->cmd);
  EXPECT_EQ(from_value->args, from_text->args);
  EXPECT_EQ(read_call_value(json::array()).error().fault, CallFault::NotAnObject);
  EXPECT_EQ(read_call_value(json(json::value_t::discarded)).error().fault, CallFault::NotAnObject);
}

// A text of one character per byte, as the page's invoke makes it, in UTF-8.
std::string text_of_bytes(const std::vector<std::uint8_t>& bytes) {
  // Each byte becomes the code point of the same value, written in UTF-8. Below 0x80 it is one
  // byte; otherwise it is two, 0xC0|b>>6 then 0x80|b&0x3F. So 0xFF gives C3 BF and 0x80 gives C2
  // 80, and only C2 and C3 ever lead.
  std::string text;
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

TEST(PageMessage, EveryByteValueComesBackFromItsText) {
  std::vector<std::uint8_t> all;
  // Three rounds of 0 to 255 give 768 bytes. Every value must come back, and an empty text gives
  // an empty list rather than a failure.
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  }
  EXPECT_EQ(bytes_of_text(text_of_bytes(all)), all);
  EXPECT_EQ(bytes_of_text(""), std::vector<std::uint8_t>{});
}

TEST(PageMessage, TextsThatAreNoByteListsAreRefused) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"U+0100, beyond a byte", "\xC4\x80"},
      {"a three-byte character", "a\xE2\x82\xAC"},
      {"a lead byte at the end", "ab\xC3"},
      {"a lead byte before ASCII", "\xC3" "a"},
      {"a lone continuation byte", "\x80"},
      {"an overlong form of NUL", "\xC0\x80"},
      {"an overlong form of 'A'", "\xC1\x81"},
  };
  // Only one-byte ASCII and two-byte forms for U+0080 to U+00FF are accepted. C4 80 is U+0100,
  // past a byte. C0 80 and C1 81 would decode to values below 0x80 but are overlong, so they are
  // refused too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(bytes_of_text(c.text).has_value());
  }
}

TEST(PageMessage, ByteListsBesideGoIntoTheArgumentsUnderTheirNames) {
  const std::vector<std::uint8_t> picture = {0x89, 'P', 'N', 'G', 0, 0xFF, 0x80, 0x7F};
  // Two named texts with the flag true. The first refused case below shows that a false flag
  // refuses the call outright.
  const ByteListsBeside beside{{{"data", text_of_bytes(picture)}, {"empty", ""}}, true};
  // The list beside replaces the member of the same name: "data":1 becomes binary. "empty" is
  // added as an empty binary, and "name" is left as it was.
  const auto call = read_call_text(R"({"key":"k","cmd":"api_upload_avatar","args":{"data":1,"name":"n"}})", &beside);
  ASSERT_TRUE(call.has_value());
  ASSERT_TRUE(call->args["data"].is_binary());
  EXPECT_EQ(std::vector<std::uint8_t>(call->args["data"].get_binary()), picture);
  EXPECT_TRUE(call->args["empty"].is_binary() && call->args["empty"].get_binary().empty());
  EXPECT_EQ(call->args["name"], "n");
}

TEST(PageMessage, ByteListsThatAreNoneRefuseTheCall) {
  const struct {
    const char* what;
    std::string message;
    ByteListsBeside beside;
  } cases[] = {
      {"something else than named texts", R"({"id":2,"cmd":"x","args":{}})", {{}, false}},
      {"a character beyond a byte", R"({"id":2,"cmd":"x","args":{}})", {{{"data", "ok"}, {"more", "\xC4\x80"}}, true}},
      {"args not an object", R"({"id":2,"cmd":"x","args":[1]})", {{{"data", "a"}}, true}},
      {"args not an object, no list", R"({"id":2,"cmd":"x","args":null})", {{}, true}},
  };
  // Each refusal is BadByteLists and keeps id 2. A single bad list refuses the whole call even
  // when another is fine. Args that are not an object are refused even when no list is given.
  // Without a beside argument, null args are kept, as in the earlier table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto call = read_call_text(c.message, &c.beside);
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error().fault, CallFault::BadByteLists);
    EXPECT_EQ(call.error().id, 2);
  }
  // The name and the depth are judged first.
  const ByteListsBeside unreadable{{}, false};
  // With unreadable lists, a non-text cmd still gives NoCommand and 300 levels of nesting still
  // give TooDeep, not BadByteLists.
  EXPECT_EQ(read_call_text(R"({"cmd":1})", &unreadable).error().fault, CallFault::NoCommand);
  EXPECT_EQ(read_call_text(nested(300), &unreadable).error().fault, CallFault::TooDeep);
}

TEST(PageMessage, APostedMessageCarriesItsByteListsInside) {
  std::vector<std::uint8_t> bytes;
  // i * 31 truncated to a byte runs through many values, and 2048 of them make a list larger than
  // one round of 0 to 255.
  for (int i = 0; i < 2048; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 31));
  const json message = {{"id", 4},
                        {"key", "k"},
                        {"cmd", "api_upload_avatar"},
                        {"args", {{"other", true}}},
                        {"bytes", {{"data", text_of_bytes(bytes)}}}};
  // As JSON writes it: the control characters escaped, the rest as UTF-8.
  const auto call = read_posted_call(message.dump());
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->id, 4);
  EXPECT_EQ(call->key, "k");
  ASSERT_TRUE(call->args.contains("data") && call->args["data"].is_binary());
  EXPECT_EQ(std::vector<std::uint8_t>(call->args["data"].get_binary()), bytes);
  EXPECT_EQ(call->args["other"], true);
  // Only the lists inside "bytes" land in args; the "bytes" member itself does not.
  EXPECT_FALSE(call->args.contains("bytes"));

  // No args at all are an empty object, which takes the lists.
  const auto no_args = read_posted_call(R"({"cmd":"x","bytes":{"data":"\u0000\u00ff"}})");
  ASSERT_TRUE(no_args.has_value());
  EXPECT_EQ(no_args->args, json({{"data", json::binary({0x00, 0xFF})}}));

  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"bytes not an object", R"({"id":4,"cmd":"x","args":{},"bytes":[1,2]})"},
      {"a list that is not text", R"({"id":4,"cmd":"x","args":{},"bytes":{"data":[1,2]}})"},
      {"a character beyond a byte", R"({"id":4,"cmd":"x","args":{},"bytes":{"data":"\u0100"}})"},
      {"bytes beside args that are no object", R"({"id":4,"cmd":"x","args":"a","bytes":{}})"},
  };
  // Each refusal keeps id 4. The last case is refused even though its "bytes" object is empty,
  // because args is a string.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const auto read = read_posted_call(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().fault, CallFault::BadByteLists);
    EXPECT_EQ(read.error().id, 4);
  }
}

TEST(PageMessage, OnlyTheSameKeyIsTheKey) {
  const auto with = [](const char* message) { return *read_call_text(message); };
  // The match is whole and case-sensitive: a different letter case, a shorter key or an empty key
  // all fail. A key that is not text was read as no key, and no key never matches.
  EXPECT_TRUE(carries_key(with(R"({"cmd":"x","key":"0123abcd"})"), "0123abcd"));
  EXPECT_FALSE(carries_key(with(R"({"cmd":"x","key":"0123abcD"})"), "0123abcd"));
  EXPECT_FALSE(carries_key(with(R"({"cmd":"x","key":"0123abc"})"), "0123abcd"));
  EXPECT_FALSE(carries_key(with(R"({"cmd":"x","key":""})"), "0123abcd"));
  EXPECT_FALSE(carries_key(with(R"({"cmd":"x"})"), "0123abcd"));
  EXPECT_FALSE(carries_key(with(R"({"cmd":"x","key":["0123abcd"]})"), "0123abcd"));
  // A message without a key is not the call of a page whose key is empty.
  EXPECT_FALSE(carries_key(with(R"({"cmd":"x"})"), ""));
}

}  // namespace
}  // namespace qv
