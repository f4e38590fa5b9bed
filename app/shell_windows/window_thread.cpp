/*
 * Hands work to a window's thread by posting a private message whose lparam carries a
 * heap-allocated std::function. run_posted_work, called from that window's procedure, takes the
 * function back and runs it once.
 */
#include "app/shell_windows/window_thread.h"

#include <memory>

namespace qv {
namespace {

constexpr UINT kRunWork = WM_APP + 1;

}  // namespace

bool run_on_window_thread(HWND window, std::function<void()> work) {
  auto posted = std::make_unique<std::function<void()>>(std::move(work));
  // If posting fails, the unique_ptr still owns the function and frees it on return.
  if (!PostMessageW(window, kRunWork, 0, reinterpret_cast<LPARAM>(posted.get()))) return false;
  posted.release();  // the window procedure owns it now
  return true;
}

bool run_posted_work(UINT message, LPARAM lparam) {
  if (message != kRunWork) return false;
  std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
  if (work && *work) (*work)();
  return true;
}

}  // namespace qv
