#include "app/shell_windows/page_action.h"

#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/invoke_script.h"
#include "app/shell_windows/com_object.h"
#include "platform/bounded_json.h"
#include "platform/log.h"
#include "platform/windows_text.h"

namespace qv {
namespace {

// ExecuteScript gives a script's value, never what a promise settles to, so
// the page posts its answer back as a message of this shape, naming the
// action by a token that only the script run for it holds.
constexpr std::string_view kAnswerStart = R"({"desktopAction":)";

struct Waiting {
  std::string action;
  std::function<void()> done;
};

std::map<std::string, Waiting>& waiting() {  // by token; UI thread only
  static std::map<std::string, Waiting> calls;
  return calls;
}

std::string answering_script(const std::string& action, const std::string& token) {
  // The answer is false for anything but true, and also when the page has no
  // qvDesktopAction or it fails.
  return "Promise.resolve().then(() => qvDesktopAction(\"" + action +
         "\")).then((yes) => yes === true, () => false).then((yes) => "
         "window.chrome.webview.postMessage(JSON.stringify({desktopAction: \"" +
         token + "\", yes})))";
}

}  // namespace

void run_page_action(ICoreWebView2* view, const char* action, std::function<void()> done) {
  const std::string what = action;
  if (!view) {
    log_line("shell: the page did not " + what + ": it is not loaded");
    return;
  }
  std::string script = "qvDesktopAction(\"" + what + "\")";
  std::string token;
  if (done) {
    token = new_page_key();
    script = answering_script(what, token);
  }
  auto* ran = make_callback<ICoreWebView2ExecuteScriptCompletedHandler>([what, token](HRESULT hr, LPCWSTR) {
    if (FAILED(hr)) {
      log_line("shell: the page did not " + what + ": " + system_message(static_cast<unsigned long>(hr)));
      if (!token.empty()) waiting().erase(token);
    }
    return S_OK;
  });
  if (done) waiting()[token] = Waiting{what, std::move(done)};
  const HRESULT hr = view->ExecuteScript(std::wstring(script.begin(), script.end()).c_str(), ran);
  ran->Release();
  if (FAILED(hr)) {
    log_line("shell: the page did not " + what + ": " + system_message(static_cast<unsigned long>(hr)));
    if (!token.empty()) waiting().erase(token);
  }
}

bool take_page_action_answer(std::string_view text) {
  if (!text.starts_with(kAnswerStart)) return false;
  const nlohmann::json answer = parse_outside_json(text);
  if (!answer.is_object()) return true;
  const auto token = answer.find("desktopAction");
  if (token == answer.end() || !token->is_string()) return true;
  auto found = waiting().find(token->get<std::string>());
  if (found == waiting().end()) return true;  // an action already answered, or none of ours
  Waiting call = std::move(found->second);
  waiting().erase(found);
  const auto yes = answer.find("yes");
  if (yes != answer.end() && yes->is_boolean() && yes->get<bool>()) {
    call.done();
  } else {
    log_line("shell: the page answered no to " + call.action);
  }
  return true;
}

}  // namespace qv
