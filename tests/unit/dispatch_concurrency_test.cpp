// Many overlapping calls through one dispatcher and one AppState, as the page
// makes them. Run under ThreadSanitizer in CI: a lock held too long or a field
// touched without its lock shows up here.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "account/app_state.h"
#include "app/command_bridge.h"
#include "app/task_runner.h"

namespace qv {
namespace {

class LocalService {
 public:
  LocalService() {
    server_.Post("/api/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"token":"tok"})", "application/json");
    });
    server_.Get("/api/locations", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "Bearer tok") {
        res.status = 401;
        res.set_content(R"({"error":"unauthorized"})", "application/json");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      res.set_content(R"({"locations":[],"kinds":["res"]})", "application/json");
    });
    server_.Post("/api/connect", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"profile":""})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LocalService() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(DispatchConcurrency, OverlappingCallsEachSettleExactlyOnce) {
  LocalService service;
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
  wait_for_tasks();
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
  EXPECT_EQ(command_names().size(), 20u);
}

}  // namespace
}  // namespace qv
