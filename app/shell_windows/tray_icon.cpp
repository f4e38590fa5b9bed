/*
 * Puts a notification-area icon on a hidden top-level window and turns the icon's clicks into the
 * program's actions. start_tray_icon creates that window with the TrayIcon as its creation
 * parameter. tray_procedure stores the pointer at WM_NCCREATE, then sends icon callbacks to
 * on_icon_message and Explorer's restart broadcast to add_icon. tray_icon_show_status keeps the
 * latest DesktopStatus, and tray_look_for turns it into the icon, tooltip and menu whenever they
 * are shown. The modify, notify and delete calls do nothing until add_icon has succeeded.
 */
#include "app/shell_windows/tray_icon.h"

#include <shellapi.h>

#include <array>
#include <string>
#include <utility>

#include "app/app_identity.h"
#include "app/shell_windows/tray_icon_images.h"
#include "platform/log.h"
#include "platform/windows_text.h"

namespace qv {

// Allocated by start_tray_icon and reached from the window procedure through the window's
// GWLP_USERDATA slot.
struct TrayIcon {
  HINSTANCE instance = nullptr;
  HWND window = nullptr;  // hidden: receives the icon's messages
  TrayActions actions;
  DesktopStatus status;
  // Indexed by the TrayIconLook value cast to size_t, so every look must be below 3. An entry
  // stays null until icon_for first needs it.
  std::array<HICON, 3> icons{};  // by TrayIconLook
  bool added = false;
  // Set from the NIM_SETVERSION result. It decides how on_icon_message reads wparam and lparam,
  // and which events open the menu.
  bool version4 = false;  // the notification area speaks NOTIFYICON_VERSION_4
};

namespace {

constexpr wchar_t kTrayWindowClass[] = L"QuarvelinVpnTray";
constexpr UINT kIconId = 1;
constexpr UINT kIconMessage = WM_APP + 2;
// Menu ids are this plus the TrayCommand value, so 0, which TrackPopupMenuEx returns when nothing
// was chosen, never maps to a command.
constexpr UINT kFirstCommand = 100;  // + TrayCommand

// Registered once and reused. The shell broadcasts this message to top-level windows whenever the
// taskbar is created.
UINT taskbar_created() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

// Copies as much of `text` as fits, always ending with a NUL.
template <size_t N>
void copy_into(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide = widen(text).value_or(L"");
  // Example: szTip holds 128 characters, so a 200-character tooltip keeps its first 127 characters
  // plus the NUL. Text that cannot be widened becomes empty.
  if (wide.size() >= N) wide.resize(N - 1);
  wide.copy(field, wide.size());
  field[wide.size()] = L'\0';
}

NOTIFYICONDATAW icon_data(const TrayIcon* tray) {
  // hWnd and uID together name the icon to the shell. Starting from a zeroed struct means uFlags
  // carries only what the caller adds.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray->window;
  data.uID = kIconId;
  return data;
}

HICON icon_for(TrayIcon* tray, TrayIconLook look) {
  // A reference into the cache, so whatever is picked here is stored. If drawing fails, the stock
  // icon is cached instead, and drawing is not tried again for that look.
  HICON& icon = tray->icons[static_cast<size_t>(look)];
  if (!icon) icon = make_tray_icon(tray->instance, look, GetDpiForWindow(tray->window));
  if (!icon) icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  return icon;
}

void fill_look(TrayIcon* tray, NOTIFYICONDATAW& data) {
  const TrayLook look = tray_look_for(tray->status);
  // ORed in, so the NIF_MESSAGE set by add_icon survives.
  data.uFlags |= NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.hIcon = icon_for(tray, look.icon);
  copy_into(data.szTip, look.tooltip);
}

// Runs at start and after each taskbar restart. The version is asked for only after NIM_ADD
// succeeds; if that fails, version4 stays false and the older click messages are used.
void add_icon(TrayIcon* tray) {
  NOTIFYICONDATAW data = icon_data(tray);
  data.uFlags = NIF_MESSAGE;
  data.uCallbackMessage = kIconMessage;
  fill_look(tray, data);
  tray->added = Shell_NotifyIconW(NIM_ADD, &data);
  if (!tray->added) {
    log_line("shell: no tray icon: the notification area did not take it");
    return;
  }
  data.uVersion = NOTIFYICON_VERSION_4;
  tray->version4 = Shell_NotifyIconW(NIM_SETVERSION, &data);
  log_line("shell: tray icon shown");
}

// Empty action slots are skipped.
void run(const std::function<void()>& action) {
  if (action) action();
}

void run_command(TrayIcon* tray, TrayCommand command) {
  // A click may arrive for an entry shown disabled a moment ago: the rules decide.
  if (!tray_command_allowed(tray->status, command)) return;
  switch (command) {
    case TrayCommand::Connect:
      log_line("shell: tray: connect");
      run(tray->actions.connect);
      break;
    case TrayCommand::Disconnect:
      log_line("shell: tray: disconnect");
      run(tray->actions.disconnect);
      break;
    case TrayCommand::ShowWindow:
      run(tray->actions.show_window);
      break;
    case TrayCommand::Quit:
      run(tray->actions.quit);
      break;
  }
}

void show_menu(TrayIcon* tray, POINT at) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (const TrayMenuItem& item : tray_look_for(tray->status).menu) {
    // The separator goes before the ShowWindow entry, splitting it from the entries above it.
    if (item.command == TrayCommand::ShowWindow) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // '&' would underline the next letter: a place name shows as it is written.
    const std::wstring label = widen(escape_access_keys(item.label, '&')).value_or(L"");
    AppendMenuW(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED),
                kFirstCommand + static_cast<UINT>(item.command), label.c_str());
  }
  // The menu closes when the user clicks elsewhere only if our window is in front.
  SetForegroundWindow(tray->window);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, tray->window, nullptr));
  // Posting a message once the menu has returned lets the window's queue move on, so the next
  // right click opens the menu properly. Tray menus are known to need this.
  PostMessageW(tray->window, WM_NULL, 0, 0);
  DestroyMenu(menu);
  // Dismissing the menu gives 0, which falls below kFirstCommand, so nothing runs. The upper bound
  // assumes Quit is the highest TrayCommand.
  if (chosen >= kFirstCommand && chosen <= kFirstCommand + static_cast<UINT>(TrayCommand::Quit)) {
    run_command(tray, static_cast<TrayCommand>(chosen - kFirstCommand));
  }
}

void on_icon_message(TrayIcon* tray, WPARAM wparam, LPARAM lparam) {
  // Under version 4 the event sits in the low word of lparam, and the anchor point is packed into
  // wparam. The casts to short keep negative coordinates, as on monitors to the left of the
  // primary one. Older versions deliver the mouse message itself, so the cursor position is read
  // instead.
  const UINT event = tray->version4 ? LOWORD(lparam) : static_cast<UINT>(lparam);
  POINT at;
  if (tray->version4) {
    at = POINT{static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam))};
  } else {
    GetCursorPos(&at);
  }
  // Each version answers only its own pair of events, so one click does not act twice.
  switch (event) {
    case WM_CONTEXTMENU:
      if (tray->version4) show_menu(tray, at);
      break;
    case WM_RBUTTONUP:
      if (!tray->version4) show_menu(tray, at);
      break;
    case NIN_SELECT:
    case NIN_KEYSELECT:
      if (tray->version4) run(tray->actions.show_window);
      break;
    case WM_LBUTTONUP:
      if (!tray->version4) run(tray->actions.show_window);
      break;
    default:
      break;
  }
}

LRESULT CALLBACK tray_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* tray = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive before WM_NCCREATE see a null tray and go to DefWindowProcW. WM_NCCREATE
  // also falls through to it, and its result lets creation go on.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (tray && message == kIconMessage) {
    on_icon_message(tray, wparam, lparam);
    return 0;
  } else if (tray && message == taskbar_created()) {
    // Explorer started (again): the old icon went with the old one.
    add_icon(tray);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// Returns the TrayIcon even when no window could be made. added then stays false, so the later
// calls only record status.
TrayIcon* start_tray_icon(HINSTANCE instance, TrayActions actions) {
  auto* tray = new TrayIcon{};
  tray->instance = instance;
  tray->actions = std::move(actions);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = tray_procedure;
  type.hInstance = instance;
  type.lpszClassName = kTrayWindowClass;
  RegisterClassExW(&type);
  // A top-level window that is never shown: the taskbar's broadcast that it
  // was made again reaches top-level windows only.
  tray->window = CreateWindowExW(0, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, tray);
  if (!tray->window) {
    log_line("shell: no tray icon: " + system_message(GetLastError()));
    return tray;
  }
  add_icon(tray);
  return tray;
}

void tray_icon_show_status(TrayIcon* tray, const DesktopStatus& status) {
  if (!tray) return;
  // Stored even while no icon is shown, so an icon re-added after a taskbar restart shows the
  // latest look.
  tray->status = status;
  if (!tray->added) return;
  NOTIFYICONDATAW data = icon_data(tray);
  fill_look(tray, data);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

bool tray_icon_visible(const TrayIcon* tray) { return tray && tray->added; }

void tray_icon_notify(TrayIcon* tray, const Notice& notice) {
  if (!tray || !tray->added) return;
  NOTIFYICONDATAW data = icon_data(tray);
  data.uFlags = NIF_INFO;
  copy_into(data.szInfoTitle, notice.summary);
  copy_into(data.szInfo, notice.body);
  // With this flag the shell holds the notice back while the user is in quiet time.
  data.dwInfoFlags = (notice.urgent ? NIIF_WARNING : NIIF_INFO) | NIIF_RESPECT_QUIET_TIME;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

// Removes only the icon; the hidden window and the TrayIcon remain.
void stop_tray_icon(TrayIcon* tray) {
  if (!tray || !tray->added) return;
  NOTIFYICONDATAW data = icon_data(tray);
  Shell_NotifyIconW(NIM_DELETE, &data);
  tray->added = false;
}

}  // namespace qv
