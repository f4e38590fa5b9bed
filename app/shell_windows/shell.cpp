/*
 * Runs the Windows shell. It claims the single instance, loads the WebView2 loader and checks the
 * runtime, initialises COM, creates the hidden main window, starts creating the web view's
 * environment, and then pumps messages until the window's destruction posts the quit. The
 * environment arrives in on_environment, which requests the controller. on_controller then sets
 * the background, settings, page serving, bridge, navigation guard and context-menu filter, and
 * navigates to the page's entry. Any failure goes through fail, which sets exit code 101 and
 * destroys the window, so the loop ends with that code. Shell holds what these callbacks share.
 */
#include "app/shell/shell.h"

#include <windows.h>
#include <wrl/client.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/app_identity.h"
#include "app/shell_windows/com_object.h"
#include "app/shell_windows/context_menu.h"
#include "app/shell_windows/desktop_presence.h"
#include "app/shell_windows/environment_options.h"
#include "app/shell_windows/main_window.h"
#include "app/shell_windows/navigation_guard.h"
#include "app/shell_windows/page_bridge.h"
#include "app/shell_windows/page_serving.h"
#include "app/shell_windows/single_instance.h"
#include "app/shell_windows/webview_loader.h"
#include "platform/log.h"
#include "platform/windows_text.h"

namespace qv {
namespace {

using Microsoft::WRL::ComPtr;

// Prefix of every line logged when the run cannot go on.
constexpr char kRunFailed[] = "shell: error while running the application: ";

// Where a Windows user gets the runtime the window needs.
constexpr char kRuntimeDownload[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

struct Shell {
  AppState* state = nullptr;
  const AppConfig* config = nullptr;
  HWND window = nullptr;
  // Stored here so the pointer the window keeps in GWLP_USERDATA stays valid as long as the Shell
  // does.
  MainWindowEvents events;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  // 0 unless fail set 101; PostQuitMessage and run_shell both read it.
  int exit_code = 0;
};

// Falls back to a fixed title when the text cannot be widened, so a message box never shows empty
// text.
std::wstring wide(const std::string& text) { return widen(text).value_or(L"Quarvelin VPN"); }

void tell_user(const std::string& text) {
  // Has no owner window, so it can be shown before any window exists.
  MessageBoxW(nullptr, wide(text).c_str(), wide(kProductName).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The window cannot go on: the run ends with 101.
void fail(Shell& shell, const std::string& why) {
  log_line(kRunFailed + why);
  // Set before DestroyWindow, because the destroyed handler reads it for PostQuitMessage while the
  // window is being destroyed.
  shell.exit_code = 101;
  if (shell.window) DestroyWindow(shell.window);
}

void configure_settings(ICoreWebView2* view) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(&settings))) return;
  // Each setting is best effort: its result is not checked.
  settings->put_AreDevToolsEnabled(FALSE);
  // The page is laid out for 100 %.
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  // No reload, find or print keys: the page is the program, not a web page.
  ComPtr<ICoreWebView2Settings3> browser_keys;
  // On a runtime without ICoreWebView2Settings3, As fails and the browser keys keep their default.
  if (SUCCEEDED(settings.As(&browser_keys))) browser_keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
}

void fit_to_window(Shell& shell) {
  // Resizes that come before the controller exists do nothing; on_controller calls this once it is
  // set.
  if (!shell.controller) return;
  RECT client;
  GetClientRect(shell.window, &client);
  shell.controller->put_Bounds(client);
}

HRESULT on_controller(Shell& shell, HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) {
    fail(shell, "the web view could not be created: " + system_message(static_cast<unsigned long>(result)));
    return S_OK;
  }
  shell.controller = controller;
  ComPtr<ICoreWebView2Controller2> coloured;
  // Controller2 is optional; the leading 255 makes the colour opaque.
  if (SUCCEEDED(shell.controller.As(&coloured))) {
    coloured->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{255, kPageBackgroundRed, kPageBackgroundGreen, kPageBackgroundBlue});
  }
  // Each step runs only if every earlier one succeeded, so the first failing HRESULT reaches fail.
  HRESULT hr = controller->get_CoreWebView2(&shell.view);
  if (SUCCEEDED(hr)) {
    configure_settings(shell.view.Get());
    // Serving, the bridge and the guard are all installed before Navigate below, so the first
    // document is served from the assets and gets the injected script.
    hr = install_page_serving(shell.view.Get(), shell.environment.Get(), shell.config->content_policy);
  }
  if (SUCCEEDED(hr)) hr = install_page_bridge(shell.window, shell.view.Get(), *shell.state);
  if (SUCCEEDED(hr)) hr = install_navigation_guard(shell.view.Get());
  if (SUCCEEDED(hr)) hr = install_context_menu_filter(shell.view.Get());
  if (FAILED(hr)) {
    fail(shell, "the web view could not be set up: " + system_message(static_cast<unsigned long>(hr)));
    return S_OK;
  }
  // The window's WM_SIZE came before the controller existed, so its bounds are set here once.
  fit_to_window(shell);
  attach_desktop_presence(shell.view.Get());
  const std::string entry = kPageEntry;
  shell.view->Navigate(std::wstring(entry.begin(), entry.end()).c_str());
  return S_OK;
}

HRESULT on_environment(Shell& shell, HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || !environment) {
    fail(shell, "the web view's environment could not be created: " +
                    system_message(static_cast<unsigned long>(result)));
    return S_OK;
  }
  shell.environment = environment;
  auto* made = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [&shell](HRESULT hr, ICoreWebView2Controller* controller) { return on_controller(shell, hr, controller); });
  // The controller is created as a child of the main window; its result arrives later through the
  // message loop.
  const HRESULT hr = environment->CreateCoreWebView2Controller(shell.window, made);
  made->Release();
  if (FAILED(hr)) fail(shell, "the web view could not be created: " + system_message(static_cast<unsigned long>(hr)));
  return S_OK;
}

// The web view's data (the page's local storage among it) outlasts restarts
// in our own folder; without one the web view's default is used.
std::wstring data_folder(const AppConfig& config) {
  // An empty result makes run_shell pass null as the data folder, so the web view uses its
  // default.
  if (!config.data_dir) return {};
  std::error_code ec;
  // An existing folder is no error; only a failure to make it falls back to the default.
  std::filesystem::create_directories(*config.data_dir, ec);
  if (ec) {
    log_line("shell: the web view's data folder cannot be made, using the default: " + ec.message());
    return {};
  }
  return config.data_dir->wstring();
}

}  // namespace

int run_shell(AppState& state, const AppConfig& config) {
  // Only the first instance goes on; a later one either hands over to it or ends with 101.
  const InstanceRole role = claim_instance();
  if (role == InstanceRole::HandedOver) {
    log_line("shell: Quarvelin VPN is already running: its window is shown");
    return 0;
  }
  if (role == InstanceRole::NoAnswer) {
    log_line(std::string(kRunFailed) + "Quarvelin VPN is already running but does not answer");
    return 101;
  }

  auto loader = load_webview_loader();
  if (!loader) {
    log_line(kRunFailed + loader.error());
    tell_user("Quarvelin VPN cannot start: WebView2Loader.dll is missing from its folder.\n\n"
              "Install Quarvelin VPN again.");
    return 101;
  }
  auto version = installed_runtime_version(*loader);
  if (!version) {
    log_line(kRunFailed + std::string("the Microsoft Edge WebView2 Runtime is not installed (") + version.error() +
             "): install the Evergreen runtime from " + kRuntimeDownload);
    tell_user(std::string("Quarvelin VPN needs the Microsoft Edge WebView2 Runtime, which is not installed on "
                          "this computer.\n\nInstall the Evergreen WebView2 Runtime from Microsoft (") +
              kRuntimeDownload + ") and start Quarvelin VPN again.");
    return 101;
  }
  log_line("shell: WebView2 runtime " + narrow(*version));

  // The web view's callbacks are delivered to this thread, which needs a single-threaded
  // apartment.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    log_line(std::string(kRunFailed) + "COM cannot be initialised");
    return 101;
  }
  // Even the browser's first frame is the page's background.
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FF16141C");

  // Lives as long as the process: commands may still answer after the loop ends.
  auto* shell = new Shell{};
  shell->state = &state;
  shell->config = &config;
  // The rectangle is ignored; fit_to_window reads the client area itself.
  shell->events.resized = [shell](const RECT&) { fit_to_window(*shell); };
  shell->events.close_requested = [shell] { desktop_close_requested(); };
  // The order matters: desktop presence is stopped and the controller closed before the quit is
  // posted with the recorded exit code.
  shell->events.destroyed = [shell] {
    stop_desktop_presence();
    if (shell->controller) shell->controller->Close();
    PostQuitMessage(shell->exit_code);
  };
  shell->window = create_main_window(GetModuleHandleW(nullptr), &shell->events);
  if (!shell->window) {
    log_line(kRunFailed + std::string("the window cannot be created: ") + system_message(GetLastError()));
    // There is no window yet to destroy, so this returns 101 directly instead of going through
    // fail.
    return 101;
  }
  install_desktop_presence(shell->window);

  const std::wstring data = data_folder(config);
  ICoreWebView2EnvironmentOptions* options = make_environment_options();
  auto* made = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [shell](HRESULT hr, ICoreWebView2Environment* environment) { return on_environment(*shell, hr, environment); });
  // A null browser folder selects the installed runtime; the data folder is null when data_folder
  // gave none.
  const HRESULT hr = loader->create_environment(nullptr, data.empty() ? nullptr : data.c_str(), options, made);
  made->Release();
  // Released after the call, since the caller owns the one reference make_environment_options
  // returns.
  options->Release();
  if (FAILED(hr)) {
    fail(*shell, "the web view's environment could not be created: " + system_message(static_cast<unsigned long>(hr)));
  } else {
    // The window is shown only when creation started; on failure, fail has already destroyed it.
    ShowWindow(shell->window, SW_SHOWDEFAULT);
    UpdateWindow(shell->window);
  }

  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on error, and the > 0 test ends the loop on both.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return shell->exit_code;
}

}  // namespace qv
