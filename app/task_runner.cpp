#include "app/task_runner.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qv {
namespace {

std::mutex g_mu;
std::condition_variable g_idle;
std::map<std::thread::id, std::thread> g_running;  // tasks whose body has not returned
std::vector<std::thread> g_finished;               // bodies done, threads still to be joined

// Called by a task's own thread once its body (and everything it captured) is gone.
void finish_current() {
  std::lock_guard lock(g_mu);
  auto it = g_running.find(std::this_thread::get_id());
  if (it == g_running.end()) return;
  g_finished.push_back(std::move(it->second));
  g_running.erase(it);
  if (g_running.empty()) g_idle.notify_all();
}

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  threads.clear();
}

}  // namespace

bool start_task(std::function<void()> body) {
  std::vector<std::thread> done;
  {
    // Held while the thread is created, so it is registered before it can finish.
    std::lock_guard lock(g_mu);
    done.swap(g_finished);
    try {
      std::thread t([body = std::move(body)]() mutable {
        body();
        body = nullptr;
        finish_current();
      });
      const auto id = t.get_id();
      g_running.emplace(id, std::move(t));
    } catch (const std::system_error&) {
      join_all(done);
      return false;
    }
  }
  // Threads whose bodies have returned end promptly; joining them keeps their
  // number (and their per-thread library state) from piling up.
  join_all(done);
  return true;
}

void wait_for_tasks() {
  std::vector<std::thread> done;
  {
    std::unique_lock lock(g_mu);
    g_idle.wait(lock, [] { return g_running.empty(); });
    done.swap(g_finished);
  }
  // Joined, not just finished: a thread's library state (TLS) is released
  // before the process goes on to exit.
  join_all(done);
}

}  // namespace qv
