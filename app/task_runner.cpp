#include "app/task_runner.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv {
namespace {

std::mutex g_mu;
std::condition_variable g_idle;
int g_running = 0;

}  // namespace

bool start_task(std::function<void()> body) {
  {
    std::lock_guard lock(g_mu);
    ++g_running;
  }
  try {
    std::thread([body = std::move(body)] {
      body();
      std::lock_guard lock(g_mu);
      if (--g_running == 0) g_idle.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(g_mu);
    if (--g_running == 0) g_idle.notify_all();
    return false;
  }
}

void wait_for_tasks() {
  std::unique_lock lock(g_mu);
  g_idle.wait(lock, [] { return g_running == 0; });
}

}  // namespace qv
