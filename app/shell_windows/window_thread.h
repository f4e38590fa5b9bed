#pragma once
#include <windows.h>

#include <functional>

namespace qv {

// Runs `work` on the thread of `window` (its UI thread), in the order posted,
// from any thread. False when the window is gone: the work is dropped.
bool run_on_window_thread(HWND window, std::function<void()> work);

// For the window procedure: runs the work of a message posted by
// run_on_window_thread and gives true, or gives false for any other message.
bool run_posted_work(UINT message, LPARAM lparam);

}  // namespace qv
