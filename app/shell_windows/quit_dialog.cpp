/*
 * Shows a task dialog with two custom buttons and a Cancel button, and maps the pressed button to
 * a QuitChoice.
 */
#include "app/shell_windows/quit_dialog.h"

#include <commctrl.h>

namespace qv {
namespace {

// Custom button ids, distinct from the common ids such as IDCANCEL, so each press can be told
// apart.
constexpr int kDisconnectAndQuit = 101;
constexpr int kQuitStayConnected = 102;

}  // namespace

QuitChoice ask_disconnect_before_quitting(HWND parent) {
  const TASKDIALOG_BUTTON buttons[] = {
      {kDisconnectAndQuit, L"Disconnect and quit"},
      {kQuitStayConnected, L"Quit and stay connected"},
  };
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = parent;
  config.hInstance = GetModuleHandleW(nullptr);
  // Esc and the close box end the dialog as IDCANCEL. The dialog is placed over the parent only
  // when there is one.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (parent ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
  config.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  config.pszWindowTitle = L"Quarvelin VPN";
  config.pszMainIcon = TD_INFORMATION_ICON;
  config.pszMainInstruction = L"Disconnect before quitting?";
  config.pszContent = L"The tunnel stays up after Quarvelin VPN quits unless you disconnect.";
  config.pButtons = buttons;
  config.cButtons = sizeof buttons / sizeof buttons[0];
  config.nDefaultButton = kDisconnectAndQuit;
  // Starts as IDCANCEL, so any result other than the two custom ids maps to Cancel.
  int pressed = IDCANCEL;
  // A dialog that cannot be shown counts as Cancel, so a failure never quits.
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return QuitChoice::Cancel;
  if (pressed == kDisconnectAndQuit) return QuitChoice::DisconnectAndQuit;
  if (pressed == kQuitStayConnected) return QuitChoice::QuitStayConnected;
  return QuitChoice::Cancel;
}

}  // namespace qv
