// Log lines reach standard error as the UTF-8 bytes they are: no CR added,
// no code page in between, one whole line per call even from many threads.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace {

// Standard error redirected into a pipe for the life of the object.
struct CapturedStderr {
  HANDLE read_end = nullptr, write_end = nullptr, saved = nullptr;
  CapturedStderr() {
    CreatePipe(&read_end, &write_end, nullptr, 1 << 20);
    saved = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, write_end);
  }
  // Everything written so far; the writer side is closed first.
  std::string take() {
    SetStdHandle(STD_ERROR_HANDLE, saved);
    CloseHandle(write_end);
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(read_end, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(read_end);
    return out;
  }
};

TEST(LogLineWindows, BytesArriveUnchanged) {
  CapturedStderr capture;
  qv::log_line("caf\xC3\xA9 \xE4\xB8\xAD\nsecond");
  qv::log_line("plain");
  EXPECT_EQ(capture.take(), "[qv] caf\xC3\xA9 \xE4\xB8\xAD\\nsecond\n[qv] plain\n");
}

TEST(LogLineWindows, ConcurrentLinesStayWhole) {
  CapturedStderr capture;
  const std::string body(2000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) qv::log_line(std::to_string(t) + body);
    });
  }
  for (auto& th : threads) th.join();
  const std::string all = capture.take();
  size_t lines = 0;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(at, end - at);
    ASSERT_EQ(line.size(), 5 + 1 + body.size()) << "line " << lines;
    EXPECT_EQ(line.substr(0, 5), "[qv] ");
    EXPECT_EQ(line.substr(6), body);
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, 200u);
}

}  // namespace
