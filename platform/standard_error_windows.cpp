#include "platform/standard_error.h"

#include <windows.h>

#include <mutex>
#include <string>

#include "platform/windows_text.h"

namespace qv {
namespace {

// Windows keeps no write to a pipe whole against another thread's, so the
// lines of this process take turns here.
std::mutex g_stderr_mu;

}  // namespace

void write_standard_error(std::string_view bytes) {
  std::lock_guard lock(g_stderr_mu);
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16 as it is and UTF-8 bytes through a code page.
    auto wide = widen(bytes);
    if (!wide) return;
    const wchar_t* p = wide->data();
    DWORD left = static_cast<DWORD>(wide->size());
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(handle, p, left, &written, nullptr) || written == 0) return;
      p += written;
      left -= written;
    }
    return;
  }
  // A pipe or a file gets the UTF-8 bytes unchanged.
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(handle, p, chunk, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

}  // namespace qv
