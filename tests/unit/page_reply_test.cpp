// The reply envelope: the very text nlohmann writes for the same object (as
// the window and qv-bridge wrote it before it was shared), read back to the
// same result, and the refusals a window shell answers with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/page_reply.h"

namespace qv {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string written(const ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// What the page's promise and a qv-bridge line were built from.
std::string reference(const json* id, const CommandResult& result) {
  // ordered_json keeps insertion order, so the id, when given, is written before ok or err. A null
  // id pointer leaves the id out entirely.
  ordered_json answer;
  if (id) answer["id"] = *id;
  if (result) {
    answer["ok"] = *result;
  } else {
    answer["err"] = result.error();
  }
  return written(answer);
}

const std::vector<CommandResult>& results() {
  // These mix success values and error texts at the edges: the largest unsigned 64-bit value,
  // control characters, U+2028, an empty error, and invalid UTF-8 both in a value and in an error.
  static const std::vector<CommandResult> all = {
      json(nullptr),
      json(true),
      json(-12),
      json(18446744073709551615ULL),
      json(0.1),
      json("plain"),
      json("quotes \" and \\ and \n and \x01 and \u00e9 and \u2028"),
      json("not UTF-8: \xff\xfe end"),
      json::array(),
      json::object(),
      json::parse(R"({"z":1,"a":[{"y":null,"b":"x"}],"m":{"k":false}})"),
      std::unexpected(std::string("Command api_nope not found")),
      std::unexpected(std::string("invalid args `kind` for command `api_connect`: type must be string, but is number")),
      std::unexpected(std::string("")),
      std::unexpected(std::string("ctl \x07 and \xc3 broken")),
  };
  return all;
}

TEST(PageReply, TheEnvelopeIsWhatNlohmannWritesForIt) {
  const std::vector<json> ids = {nullptr, 1, "a", 1.5, json::array({1, "x"}), json({{"k", nullptr}})};
  for (const CommandResult& r : results()) {
    // The trace text uses the same replace handler, so the invalid UTF-8 cases can be traced
    // without dump throwing.
    SCOPED_TRACE(r ? r->dump(-1, ' ', false, json::error_handler_t::replace) : r.error());
    EXPECT_EQ(reply_envelope(r), reference(nullptr, r));
    for (const json& id : ids) EXPECT_EQ(reply_envelope(id, r), reference(&id, r));
  }
}

TEST(PageReply, AnEnvelopeReadsBackToItsResult) {
  for (const CommandResult& r : results()) {
    const json with_id = json::parse(reply_envelope(json("call-7"), r), nullptr, false);
    const json without = json::parse(reply_envelope(r), nullptr, false);
    ASSERT_FALSE(with_id.is_discarded());
    ASSERT_FALSE(without.is_discarded());
    EXPECT_EQ(with_id["id"], "call-7");
    EXPECT_EQ(with_id.size(), 2U);
    EXPECT_EQ(without.size(), 1U);
    // Each invalid byte reads back as one U+FFFD: \xff\xfe gives two. In the error, the lone \xc3
    // gives one, while \x07 survives because it is written as an escape.
    if (r && r->is_string() && r->get<std::string>().find('\xff') != std::string::npos) {
      EXPECT_EQ(with_id["ok"], "not UTF-8: \uFFFD\uFFFD end");
    } else if (r) {
      EXPECT_EQ(with_id["ok"], *r);
      EXPECT_EQ(without["ok"], *r);
    } else if (r.error().find('\xc3') != std::string::npos) {
      EXPECT_EQ(without["err"], "ctl \x07 and \uFFFD broken");
    } else {
      EXPECT_EQ(with_id["err"], r.error());
      EXPECT_EQ(without["err"], r.error());
    }
  }
}

TEST(PageReply, TheIdComesFirst) {
  EXPECT_EQ(reply_envelope(json(3), json(nullptr)), R"({"id":3,"ok":null})");
  EXPECT_EQ(reply_envelope(json(nullptr), std::unexpected(std::string("no"))), R"({"id":null,"err":"no"})");
  // The ok value is a plain json, so its own keys come out sorted (b, a becomes a, b), while the
  // envelope around it keeps id first.
  EXPECT_EQ(reply_envelope(json({{"b", 1}, {"a", 2}})), R"({"ok":{"a":2,"b":1}})");
}

TEST(PageReply, OnlyAMessageTooDeepIsToldWhy) {
  const struct {
    CallFault fault;
    const char* text;
    const char* log;
  } cases[] = {
      {CallFault::TooDeep, "refused: the message nests too deeply",
       "bridge: refused a message nested deeper than 256 levels"},
      {CallFault::NotAnObject, "refused", "bridge: refused a message that did not come from the app's page"},
      {CallFault::NoCommand, "refused", "bridge: refused a message that did not come from the app's page"},
      {CallFault::BadByteLists, "refused", "bridge: refused a message that did not come from the app's page"},
      {CallFault::NotFromPage, "refused", "bridge: refused a message that did not come from the app's page"},
  };
  // Only TooDeep gets its own reply and log line; every other fault shares the bare "refused" and
  // the same log line.
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_text(c.fault), c.text);
    EXPECT_EQ(refusal_log_line(c.fault), c.log);
  }
}

}  // namespace
}  // namespace qv
