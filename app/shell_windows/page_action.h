#pragma once
#include <windows.h>

#include <functional>
#include <string_view>

#include "webview2_mingw.h"

namespace qv {

// Runs the page's qvDesktopAction(action), so the desktop around the window
// connects and disconnects exactly as the page's own buttons do. `action` is
// one of the page's fixed words, never text from outside. With `done`, the
// page also answers: `done` runs once it has answered true; on false, or
// when the page never answers (reloaded, gone), it does not run. UI thread.
void run_page_action(ICoreWebView2* view, const char* action, std::function<void()> done = {});

// For the page bridge, with each text the page posts: true when it is the
// answer to an action run above (it is taken here, and never a call); false
// for anything else. UI thread.
bool take_page_action_answer(std::string_view text);

}  // namespace qv
