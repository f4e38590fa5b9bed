/*
 * Pins down the helpers that turn a call into an HTTP request and the answer back into JSON or an
 * error text. The tests cover which method names are honoured, how a JSON body is written, which
 * header lines open an answer, when a body is read, and how status and body become a result. Each
 * test feeds literal inputs and compares the exact output.
 */
#include <gtest/gtest.h>

#include "account/http_client.h"
#include "account/http_transport.h"

namespace qv {
namespace {

// The match is exact and case-sensitive. Lower case, mixed case, verbs outside the three, empty
// text and a trailing space all fall back to GET.
TEST(MethodFor, OnlyExactUpperCaseNamesChangeTheMethod) {
  EXPECT_EQ(method_for("PUT"), "PUT");
  EXPECT_EQ(method_for("DELETE"), "DELETE");
  EXPECT_EQ(method_for("POST"), "POST");
  for (const char* other : {"post", "Put", "PATCH", "HEAD", "", "GET "}) EXPECT_EQ(method_for(other), "GET") << other;
}

TEST(JsonBody, CompactWithKeysInByteOrder) {
  EXPECT_EQ(json_body(Json{{"username", "u"}, {"password", "p"}, {"Z", 1}}), R"({"Z":1,"password":"p","username":"u"})");
  EXPECT_EQ(json_body(Json::object()), "{}");
  EXPECT_EQ(json_body(Json{{"display_name", "Zo\xC3\xAB"}}), "{\"display_name\":\"Zo\xC3\xAB\"}");
}

// Only a line that begins with upper-case "HTTP/" yields a code. The version after the slash may
// be 1.0, 1.1, 2 or 3, and an interim 100 Continue line still yields 100.
TEST(StatusLineCode, EveryHttpVersionStartsAnAnswer) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.0 404 Not Found", 404},
      {"HTTP/2 201", 201},  // what libcurl hands over for an HTTP/2 answer
      {"HTTP/3 200", 200},
      {"HTTP/1.1 100 Continue", 100},
      {"Content-Type: text/html", std::nullopt},
      {"http/1.1 200 OK", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, code] : cases) EXPECT_EQ(status_line_code(line), code) << line;
}

TEST(BodyWanted, OnSuccessMeansEveryTwoHundredStatus) {
  // OnSuccess covers exactly 200 through 299; 199 and 300 on either side are both outside it.
  // Always and Never ignore the status.
  for (int status : {200, 201, 204, 299}) EXPECT_TRUE(body_wanted(ReadBody::OnSuccess, status)) << status;
  for (int status : {199, 300, 401, 500}) EXPECT_FALSE(body_wanted(ReadBody::OnSuccess, status)) << status;
  EXPECT_TRUE(body_wanted(ReadBody::Always, 500));
  EXPECT_FALSE(body_wanted(ReadBody::Never, 200));
}

TEST(JsonOrError, ReadsSuccessErrorAndUndecodableAnswers) {
  auto answer = [](int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return json_or_error(r);
  };
  // A 2xx answer with a valid body gives that value, even null. A non-2xx answer gives its "error"
  // member when that is text, even an empty one. Any other shape, a 1xx answer included, gives
  // "api error". Empty bodies and bodies with trailing text give the decode error whatever the
  // status.
  EXPECT_EQ(*answer(200, "null"), Json(nullptr));
  EXPECT_EQ(*answer(299, "[1]"), Json::array({1}));
  EXPECT_EQ(answer(400, R"({"error":"nope"})").error(), "nope");
  EXPECT_EQ(answer(400, R"({"error":""})").error(), "");
  EXPECT_EQ(answer(300, R"({"error":"moved"})").error(), "moved");
  EXPECT_EQ(answer(199, R"({"ok":1})").error(), "api error");
  EXPECT_EQ(answer(500, R"({"error":{"text":"x"}})").error(), "api error");
  EXPECT_EQ(answer(500, "").error(), "error decoding response body");
  EXPECT_EQ(answer(200, "").error(), "error decoding response body");
  EXPECT_EQ(answer(200, "{} {}").error(), "error decoding response body");

  HttpResponse broken;
  broken.status = 200;
  broken.body = "{\"a\":";
  // This body would also fail to decode, so the expected text shows that body_error is checked
  // before the body is parsed.
  broken.body_error = kBodyError;
  EXPECT_EQ(json_or_error(broken).error(), "request or response body error");
}

}  // namespace
}  // namespace qv
