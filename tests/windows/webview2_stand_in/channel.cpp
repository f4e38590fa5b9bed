/*
 * Carries a test's commands to the program's UI thread and its events back out. A detached thread
 * reads standard input, splits it into lines and parses each as JSON, then passes it through
 * later(). later() posts a heap copy of the work to a hidden message-only window, and that
 * window's procedure runs it on the thread that called start_channel. emit locks a mutex around
 * each write, so lines from both threads stay whole.
 */
#include "channel.h"

#include <memory>
#include <mutex>
#include <thread>

namespace stand_in {
namespace {

// Private message number for posted work; its lparam owns a heap std::function made by later().
constexpr UINT kLater = WM_APP + 7;
HWND g_mailbox = nullptr;
std::function<void(const Json&)> g_run;
std::mutex g_out;

// Messages arrive on the thread that created the window, the caller of start_channel, whenever
// that thread's message loop dispatches them.
LRESULT CALLBACK mailbox_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kLater) {
    // Takes back ownership of the pointer later() released, so the work is freed once it has run.
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
    (*work)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Runs on the detached thread until standard input ends or a read fails.
void read_commands() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    // Only text ended by '\n' is run; a partial line waits in pending for the next read and is
    // dropped if input ends first.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // With allow_exceptions false, bad JSON gives a discarded value instead of throwing.
      Json command = Json::parse(line, nullptr, false);
      if (command.is_discarded()) {
        // Reported from this reader thread, not the UI thread; emit's lock keeps the line whole.
        emit({{"event", "bad_command"}, {"line", line}});
        continue;
      }
      // The command is copied into the closure, because line and pending change before the UI
      // thread runs it.
      later([command] { g_run(command); });
    }
  }
}

}  // namespace

void emit(const Json& event) {
  // The replace handler swaps invalid UTF-8 for U+FFFD rather than throwing, so any text can be
  // reported.
  const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // The lock is taken only around the write, so lines from the reader and UI threads never
  // interleave.
  std::lock_guard lock(g_out);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void later(std::function<void()> work) {
  auto posted = std::make_unique<std::function<void()>>(std::move(work));
  // On success the message owns the work; if posting fails, the unique_ptr frees it and it never
  // runs.
  if (PostMessageW(g_mailbox, kLater, 0, reinterpret_cast<LPARAM>(posted.get()))) posted.release();
}

void start_channel(std::function<void(const Json&)> run) {
  // Set before the reader thread starts, so no command can reach an unset g_run.
  g_run = std::move(run);
  WNDCLASSW type{};
  type.lpfnWndProc = mailbox_procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"QvWebView2StandInMailbox";
  RegisterClassW(&type);
  // Created before the reader thread below, so later() never posts to a null window.
  g_mailbox = CreateWindowW(type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
  std::thread(read_commands).detach();
}

std::string utf8(const wchar_t* text) {
  if (!text) return {};
  // With length -1, n counts the terminating null: L"ab" gives n 3 and a string of 2 bytes.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

LPWSTR hand_out(const std::wstring& text) {
  // The caller frees the copy with CoTaskMemFree; nullptr means the allocation failed.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

}  // namespace stand_in
