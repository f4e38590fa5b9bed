#include "app/content_policy.h"

#include <gtest/gtest.h>

#include "account/geo.h"
#include "app/app_identity.h"

namespace qv {
namespace {

TEST(ContentPolicy, FiveDirectivesInOrderWithTheProgramsOwnHosts) {
  const auto policy = content_policy("http://127.0.0.1:8787", kFlagImageHost, geo_endpoint());
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_EQ(*policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "img-src 'self' data: https://flagcdn.com http://127.0.0.1:8787; "
            "connect-src 'self' http://127.0.0.1:8787 https://ipwho.is");
}

TEST(ContentPolicy, HostedServiceIsNamedByOriginOnly) {
  const auto policy =
      content_policy("https://API.Quarvelin.example:443/v2/", "https://flagcdn.com/", "https://geo.example:8443/json?x");
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_EQ(*policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "img-src 'self' data: https://flagcdn.com https://api.quarvelin.example; "
            "connect-src 'self' https://api.quarvelin.example https://geo.example:8443");
}

TEST(ContentPolicy, UnusableHostIsAnErrorNamingWhichOne) {
  const auto api = content_policy("", kFlagImageHost, geo_endpoint());
  ASSERT_FALSE(api);
  EXPECT_TRUE(api.error().starts_with("service base URL: ")) << api.error();

  const auto flags = content_policy("https://a.example", "flagcdn.com", geo_endpoint());
  ASSERT_FALSE(flags);
  EXPECT_TRUE(flags.error().starts_with("flag image host: ")) << flags.error();

  const auto geo = content_policy("https://a.example", kFlagImageHost, "https://geo.example; script-src *");
  ASSERT_FALSE(geo);
  EXPECT_TRUE(geo.error().starts_with("geolocation endpoint: ")) << geo.error();
}

TEST(UrlOrigin, KeepsSchemeHostAndOnlyANonDefaultPort) {
  struct Case {
    const char* url;
    const char* origin;
  };
  const Case cases[] = {
      {"https://flagcdn.com", "https://flagcdn.com"},
      {"https://ipwho.is/", "https://ipwho.is"},
      {"HTTPS://Api.Example.COM/Path/", "https://api.example.com"},
      {"https://x.example:443/", "https://x.example"},
      {"http://x.example:80", "http://x.example"},
      {"http://x.example:443", "http://x.example:443"},
      {"https://x.example:8443/a?b#c", "https://x.example:8443"},
      {"https://user:secret@x.example:8443/", "https://x.example:8443"},
      {"https://x.example?q=1", "https://x.example"},
      {"https://x.example#top", "https://x.example"},
      {"http://[::1]:8787/api", "http://[::1]:8787"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
  };
  for (const Case& c : cases) {
    const auto origin = url_origin(c.url);
    ASSERT_TRUE(origin) << c.url << ": " << origin.error();
    EXPECT_EQ(*origin, c.origin) << c.url;
  }
}

TEST(UrlOrigin, RefusesWhatHasNoOriginOrWouldBreakThePolicy) {
  const char* bad[] = {
      "",
      "/api",
      "127.0.0.1:8787",
      "ftp://files.example",
      "javascript:alert(1)",
      "http://",
      "http:///api",
      "http://:8080/",
      "https://x.example:99999",
      "https://x.example:80a",
      "https://a b.example",
      "https://x.example;script-src",
      "https://x.example,evil",
      "https://'unsafe-eval'",
      "http://[::1",
      "http://[::1]x",
      "http://a:b:c/",
  };
  for (const char* url : bad) {
    const auto origin = url_origin(url);
    EXPECT_FALSE(origin) << url << " gave " << origin.value_or("");
    if (!origin) {
      EXPECT_NE(origin.error().find(url), std::string::npos) << origin.error();
    }
  }
}

}  // namespace
}  // namespace qv
