// Many overlapping calls through one dispatcher and one AppState, as the page
// makes them. Run under ThreadSanitizer in CI: a lock held too long or a field
// touched without its lock shows up here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "account/app_state.h"
#include "app/command_bridge.h"
#include "app/task_runner.h"
#include "bounded_task_wait.h"
#include "local_http_server.h"

namespace qv {
namespace {

// Answers the three endpoints the mix below reaches; the location list is a
// little slow so that calls really overlap.
test_support::TestResponse answer(const test_support::TestRequest& req) {
  if (req.method == "POST" && req.path == "/api/login") return {200, R"({"token":"tok"})"};
  if (req.method == "GET" && req.path == "/api/locations") {
    if (req.header("authorization") != "Bearer tok") return {401, R"({"error":"unauthorized"})"};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return {200, R"({"locations":[],"kinds":["res"]})"};
  }
  if (req.method == "POST" && req.path == "/api/connect") return {200, R"({"profile":""})"};
  return {404, R"({"error":"not found"})"};
}

TEST(DispatchConcurrency, OverlappingCallsEachSettleExactlyOnce) {
  test_support::LocalHttpServer service(answer);
  AppState state;
  std::mutex mu;
  std::condition_variable done;
  std::map<int, int> settled;  // call number -> times settled
  std::map<int, bool> ok;

  struct Call {
    const char* name;
    Json args;
  };
  const std::vector<Call> mix = {
      {"api_login", {{"apiBase", service.base()}, {"username", "u"}, {"password", "p"}}},
      {"api_locations", Json::object()},
      {"vpn_active", Json::object()},
      {"api_connect", {{"city", "Berlin"}, {"kind", "res"}}},
      {"api_me", {{"unused", 1}}},
      {"api_logout", Json::object()},
  };
  constexpr int kCalls = 120;
  for (int i = 0; i < kCalls; ++i) {
    const Call& c = mix[i % mix.size()];
    const bool handled = dispatch(state, c.name, c.args, [&, i](CommandResult r) {
      std::lock_guard lock(mu);
      ++settled[i];
      ok[i] = r.has_value();
      done.notify_all();
    });
    ASSERT_TRUE(handled) << c.name;
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return settled.size() == kCalls; }));
  }
  ASSERT_TRUE(test_support::wait_for_tasks_within());
  for (const auto& [i, n] : settled) EXPECT_EQ(n, 1) << "call " << i;
  // Sign-in and the local-only commands never depend on the interleaving.
  for (int i = 0; i < kCalls; i += static_cast<int>(mix.size())) {
    EXPECT_TRUE(ok[i]) << "api_login " << i;
    EXPECT_TRUE(ok[i + 2]) << "vpn_active " << i + 2;
    EXPECT_TRUE(ok[i + 5]) << "api_logout " << i + 5;
  }
}

TEST(DispatchConcurrency, UnknownNamesAreRefusedWithoutStartingAnything) {
  AppState state;
  bool called = false;
  EXPECT_FALSE(dispatch(state, "API_ME", Json::object(), [&](CommandResult) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_EQ(command_not_found("API_ME"), "Command API_ME not found");
}

}  // namespace
}  // namespace qv
