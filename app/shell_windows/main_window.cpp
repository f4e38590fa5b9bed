/*
 * Creates and drives the program's one top-level window. create_main_window registers the class
 * with the product icon and a dark background brush, creates the window hidden, and then sizes it
 * for its monitor's DPI. window_procedure first lets run_posted_work and a later start's show
 * request take a message. It then reads the MainWindowEvents pointer that WM_NCCREATE stored in
 * GWLP_USERDATA, and uses it to report resizes, close requests and destruction. The minimum size
 * and DPI moves are handled here without the events.
 */
#include "app/shell_windows/main_window.h"

#include <string>

#include "app/app_identity.h"
#include "app/shell_windows/single_instance.h"
#include "app/shell_windows/window_thread.h"

namespace qv {
namespace {

// Used both to create the window and to turn a client size into an outer size, so the two always
// agree.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;
constexpr int kProductIcon = 32512;  // the icon group of the executable's resources

// Null for messages that arrive before WM_NCCREATE stores the pointer, which is why each use below
// checks it.
MainWindowEvents* events_of(HWND window) {
  return reinterpret_cast<MainWindowEvents*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The outer size of a window whose client area is `width` x `height` logical
// pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
  // MulDiv scales logical pixels by dpi/96 with rounding: at 144 DPI, 960 x 620 becomes 1440 x
  // 930.
  RECT rect{0, 0, MulDiv(width, dpi, 96), MulDiv(height, dpi, 96)};
  // Grows the rectangle by the title bar and borders of kStyle at this DPI, so the result leaves
  // exactly the requested client area.
  AdjustWindowRectExForDpi(&rect, kStyle, FALSE, kExStyle, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // When run_posted_work reports the message as handled, nothing below sees it.
  if (run_posted_work(message, lparam)) return 0;
  // A later start of the program asks this one to show its window.
  if (message == show_request_message()) {
    present_main_window(window);
    return 0;
  }
  MainWindowEvents* events = events_of(window);
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      // lpCreateParams is the `events` pointer given to CreateWindowExW. Falling through to
      // DefWindowProcW afterwards lets creation go on.
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_GETMINMAXINFO: {
      // Recomputed with the window's current DPI on each message, so the minimum follows the
      // monitor the window is on.
      const SIZE least = outer_size(kWindowMinWidth, kWindowMinHeight, GetDpiForWindow(window));
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = POINT{least.cx, least.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // Windows suggests the same logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // The suggested rectangle is already in physical pixels for the new DPI.
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      // Skipping SIZE_MINIMIZED keeps a minimised window's empty client area from being passed on.
      if (events && events->resized && wparam != SIZE_MINIMIZED) {
        RECT client;
        GetClientRect(window, &client);
        events->resized(client);
      }
      return 0;
    case WM_CLOSE:
      // With a handler, DefWindowProcW never sees WM_CLOSE, so the window stays until the handler
      // destroys it. Without one, the break lets the default close destroy it.
      if (events && events->close_requested) {
        events->close_requested();
        return 0;
      }
      break;
    case WM_DESTROY:
      if (events && events->destroyed) events->destroyed();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// RegisterClassExW fails when the class already exists, so this succeeds once per process.
HWND create_main_window(HINSTANCE instance, MainWindowEvents* events) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = window_procedure;
  type.hInstance = instance;
  // The same icon group is loaded at the large and the small system icon sizes, one image for each
  // slot.
  type.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProductIcon), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  type.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProductIcon), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // The page's background: nothing light shows before the web view's first frame.
  type.hbrBackground = CreateSolidBrush(RGB(kPageBackgroundRed, kPageBackgroundGreen, kPageBackgroundBlue));
  type.lpszClassName = kMainWindowClass;
  if (!RegisterClassExW(&type)) return nullptr;

  const std::string title_utf8 = kProductName;
  // Each byte becomes one wide character, which matches UTF-8 only while the name is ASCII.
  const std::wstring title(title_utf8.begin(), title_utf8.end());
  // Passing `events` as the creation parameter is what delivers it to WM_NCCREATE.
  HWND window = CreateWindowExW(kExStyle, kMainWindowClass, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, events);
  if (!window) return nullptr;
  // Sized once it knows its monitor's DPI; the system chooses where it goes.
  const SIZE size = outer_size(kWindowWidth, kWindowHeight, GetDpiForWindow(window));
  // SWP_NOMOVE keeps the position CW_USEDEFAULT chose and changes only the size.
  SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return window;
}

void present_main_window(HWND window) {
  // SW_RESTORE brings a minimised window back at its former size; SW_SHOW then covers a hidden
  // one.
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
}

}  // namespace qv
