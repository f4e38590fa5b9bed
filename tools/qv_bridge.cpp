// Test driver: the real command dispatcher and one real AppState over
// standard input and output, one JSON call per line. Never installed.
//
//   in:  {"id": ANY, "cmd": "NAME", "args": {...}}
//   out: {"id": ANY, "ok": RESULT}  or  {"id": ANY, "err": "TEXT"}
//
// Calls run concurrently and answer in the order they finish; at end of
// input it waits for every outstanding call and exits 0. A line is read by
// the reader of the window shell whose page posts JSON text, so it may carry
// long byte lists as that page sends them ("bytes": {NAME: one character per
// byte}), and is answered with that shell's reply: a line in is what such a
// page posts, a line out what it gets back.
//
// `--app-data-dir PATH` keeps the session in PATH instead of the user's
// roaming folder: on Windows every bridge of one user shares that one.
//
// `--invoke-script webkit|webview2` prints the page's invoke script for that
// shell instead (with the key of `--page-key KEY`, or a fresh one), for the
// tests that run it outside a window.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "account/app_state.h"
#include "account/geo.h"
#include "account/http_client.h"
#include "app/command_bridge.h"
#include "app/invoke_script.h"
#include "app/page_message.h"
#include "app/page_reply.h"
#include "app/task_runner.h"
#include "platform/known_folders.h"
#include "platform/utf8_path.h"
#include "tools/bridge_helper_options.h"
#include "tools/bridge_stdio.h"
#include "tunnel/driver_select.h"
#include "tunnel/windows_service/contract.h"

namespace {

std::mutex g_out_mu;

void emit(const nlohmann::json& id, const qv::CommandResult& result) {
  const std::string text = qv::reply_envelope(id, result) + "\n";
  std::lock_guard lock(g_out_mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The answer to a line that is no call.
std::string bad_line(qv::CallFault fault) {
  switch (fault) {
    case qv::CallFault::TooDeep:
    case qv::CallFault::NotAnObject:
      return "bad request line: not a JSON object";
    case qv::CallFault::NoCommand:
      return "bad request line: \"cmd\" must be a string";
    case qv::CallFault::BadByteLists:
      return "bad request line: \"bytes\" must map names to byte texts, beside an \"args\" object";
    case qv::CallFault::NotFromPage:
      break;
  }
  return "bad request line: refused";
}

std::optional<qv::PageChannel> channel_named(const std::string& name) {
  if (name == "webkit") return qv::PageChannel::WebKitReply;
  if (name == "webview2") return qv::PageChannel::WebView2Message;
  return std::nullopt;
}

int usage() {
  std::fputs(
      "usage: qv-bridge [--geo-url URL] [--wireguard-program PATH] [--tunnel-conf PATH]\n"
      "                 [--app-data-dir PATH]\n"
      "                 [--http-timeout-ms N] [--geo-timeout-ms N]\n"
      "                 [--tunnel-driver windows-service|wg-quick] [--tunnel-helper PATH]\n"
      "                 [--tunnel-elevation auto|pkexec|direct] [--tunnel-view kernel|helper-status]\n"
      "                 [--ca-file PEM]\n"
      "       qv-bridge --invoke-script webkit|webview2 [--page-key KEY]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qv::use_binary_stdio();
  std::optional<qv::PageChannel> script_for;
  std::optional<std::string> page_key;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    try {
      if (opt == "--invoke-script") {
        script_for = channel_named(value);
        if (!script_for) return usage();
      } else if (opt == "--page-key") {
        page_key = value;
      } else if (opt == "--geo-url") {
        qv::set_geo_endpoint(value);
      } else if (opt == "--wireguard-program") {
        qv::set_wireguard_program(value);
      } else if (opt == "--app-data-dir") {
        qv::set_roaming_app_data_dir(qv::path_from_utf8(value));
      } else if (opt == "--tunnel-conf") {
        qv::set_tunnel_conf_path(value);
      } else if (opt == "--tunnel-driver") {
        if (auto chosen = qv::select_tunnel_driver(value); !chosen) {
          std::fprintf(stderr, "qv-bridge: %s\n", chosen.error().c_str());
          return usage();
        }
      } else if (opt == "--ca-file") {
        qv::set_trusted_ca_file(value);
      } else if (opt == "--http-timeout-ms") {
        qv::set_service_timeout(std::chrono::milliseconds(std::stoll(value)));
      } else if (opt == "--geo-timeout-ms") {
        qv::set_geo_timeout(std::chrono::milliseconds(std::stoll(value)));
      } else if (const auto helper = qv::apply_helper_option(opt, value); helper != qv::HelperOption::NotAnOption) {
        if (helper == qv::HelperOption::BadValue) return usage();
      } else {
        return usage();
      }
    } catch (const std::exception&) {
      return usage();
    }
  }

  if (script_for) {
    const std::string script = qv::invoke_script(page_key ? *page_key : qv::new_page_key(), *script_for);
    std::fwrite(script.data(), 1, script.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (page_key) return usage();

  qv::AppState state;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto call = qv::read_posted_call(line);
    if (!call) {
      emit(call.error().id, std::unexpected(bad_line(call.error().fault)));
      continue;
    }
    const nlohmann::json id = std::move(call->id);
    const bool handled = qv::dispatch(state, call->cmd, std::move(call->args), [id](qv::CommandResult r) { emit(id, r); });
    if (!handled) emit(id, std::unexpected(qv::command_not_found(call->cmd)));
  }
  qv::wait_for_tasks();
  std::fflush(stdout);
  return 0;
}
