#include "app/shell_windows/single_instance.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "app/shell_windows/main_window.h"
#include "platform/log.h"
#include "platform/windows_text.h"

namespace qv {
namespace {

// "Local\": the session's own namespace, so other users' sessions never count.
constexpr wchar_t kMutexName[] = L"Local\\me.quarvelin.vpn.instance";
// The first start may still be between taking the mutex and making its
// window (loading the web view's loader, checking the runtime).
constexpr auto kWindowWait = std::chrono::seconds(10);

}  // namespace

unsigned show_request_message() {
  static const UINT message = RegisterWindowMessageW(L"me.quarvelin.vpn.show");
  return message;
}

InstanceRole claim_instance() {
  // Held by this process until it ends; never closed.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
  if (!mutex) {
    log_line("shell: cannot tell whether Quarvelin VPN runs already, going on: " + system_message(GetLastError()));
    return InstanceRole::First;
  }
  if (GetLastError() != ERROR_ALREADY_EXISTS) return InstanceRole::First;

  const auto until = std::chrono::steady_clock::now() + kWindowWait;
  for (;;) {
    if (HWND first = FindWindowW(kMainWindowClass, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(first, &pid);
      // Only the process in front may give the front away.
      AllowSetForegroundWindow(pid);
      if (PostMessageW(first, show_request_message(), 0, 0)) return InstanceRole::HandedOver;
    }
    if (std::chrono::steady_clock::now() >= until) return InstanceRole::NoAnswer;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace qv
