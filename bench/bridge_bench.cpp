// What a call costs before and after its command body: reading the largest
// argument the page sends (an avatar at the upload limit, one JSON number per
// byte), and a full dispatch round trip through a thread of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <vector>
#include <mutex>

#include "account/session_file.h"
#include "app/command_args.h"
#include "app/command_bridge.h"
#include "app/task_runner.h"
#include "platform/bounded_json.h"

namespace {

nlohmann::json avatar_args() {
  nlohmann::json data = nlohmann::json::array();
  for (int i = 0; i < 512 * 1024; ++i) data.push_back(i % 256);
  return {{"data", std::move(data)}};
}

void BM_ReadByteListAtUploadLimit(benchmark::State& state) {
  const nlohmann::json args = avatar_args();
  for (auto _ : state) {
    auto bytes = qv::read_byte_list(args, "api_upload_avatar", "data");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * 512 * 1024);
}
BENCHMARK(BM_ReadByteListAtUploadLimit)->Unit(benchmark::kMillisecond);

// The page's message as the shell gets it (the text of the value it posted),
// read as the shell reads it: the nesting check, then the parse.
void BM_ParseUploadMessage(benchmark::State& state) {
  const std::string text = avatar_args().dump();
  for (auto _ : state) {
    auto parsed = qv::parse_outside_json(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["message_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseUploadMessage)->Unit(benchmark::kMillisecond);

// The same with nlohmann's own parser, for comparison.
void BM_ParseUploadMessageNlohmann(benchmark::State& state) {
  const std::string text = avatar_args().dump();
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseUploadMessageNlohmann)->Unit(benchmark::kMillisecond);

// From the message text to the bytes the command body gets.
void BM_UploadMessageToBytes(benchmark::State& state) {
  const std::string text = avatar_args().dump();
  for (auto _ : state) {
    const auto parsed = qv::parse_outside_json(text);
    auto bytes = qv::read_byte_list(parsed, "api_upload_avatar", "data");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_UploadMessageToBytes)->Unit(benchmark::kMillisecond);

// One call at a time, from dispatch to the settle on the calling side; the
// caller sleeps on a condition variable as a UI thread sleeps in its loop.
// The median and the 99th percentile of the single calls are the figures.
void BM_DispatchRoundTrip(benchmark::State& state) {
  qv::AppState app;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<double> micros;
  for (auto _ : state) {
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    qv::dispatch(app, "vpn_active", nlohmann::json::object(), [&](qv::CommandResult) {
      std::lock_guard lock(mu);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(micros);
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  // Every worker is ended and joined before the next benchmark, and before
  // the process exits with threads still attached.
  qv::wait_for_tasks();
}
BENCHMARK(BM_DispatchRoundTrip)->Unit(benchmark::kMicrosecond);

// A thousand calls sent at once, as a busy page might: the time until the
// last one has settled.
void BM_ThousandOverlappingCalls(benchmark::State& state) {
  qv::AppState app;
  std::mutex mu;
  std::condition_variable cv;
  for (auto _ : state) {
    int settled = 0;
    for (int i = 0; i < 1000; ++i) {
      qv::dispatch(app, "vpn_active", nlohmann::json::object(), [&](qv::CommandResult) {
        std::lock_guard lock(mu);
        if (++settled == 1000) cv.notify_one();
      });
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return settled == 1000; });
  }
  qv::wait_for_tasks();
}
BENCHMARK(BM_ThousandOverlappingCalls)->Unit(benchmark::kMillisecond);

void BM_SessionTextRoundTrip(benchmark::State& state) {
  const qv::SavedSession s{"https://api.example", "user", std::string(64, 'a')};
  for (auto _ : state) {
    auto back = qv::parse_session_text(qv::session_file_text(s));
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_SessionTextRoundTrip);

}  // namespace

BENCHMARK_MAIN();
