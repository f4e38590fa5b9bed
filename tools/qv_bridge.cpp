// Test driver: the real command dispatcher and one real AppState over
// standard input and output, one JSON call per line. Never installed.
//
//   in:  {"id": ANY, "cmd": "NAME", "args": {...}}
//   out: {"id": ANY, "ok": RESULT}  or  {"id": ANY, "err": "TEXT"}
//
// Calls run concurrently and answer in the order they finish; at end of
// input it waits for every outstanding call and exits 0.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "account/app_state.h"
#include "account/geo.h"
#include "account/http_client.h"
#include "app/command_bridge.h"
#include "app/task_runner.h"
#include "platform/bounded_json.h"
#include "tools/bridge_helper_options.h"
#include "tools/bridge_stdio.h"
#include "tunnel/driver_select.h"
#include "tunnel/windows_service/contract.h"

namespace {

std::mutex g_out_mu;

void emit(const nlohmann::json& id, const qv::CommandResult& result) {
  nlohmann::ordered_json line;  // "id" first, then "ok" or "err"
  line["id"] = id;
  if (result) {
    line["ok"] = *result;
  } else {
    line["err"] = result.error();
  }
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(g_out_mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int usage() {
  std::fputs(
      "usage: qv-bridge [--geo-url URL] [--wireguard-program PATH] [--tunnel-conf PATH]\n"
      "                 [--http-timeout-ms N] [--geo-timeout-ms N]\n"
      "                 [--tunnel-driver windows-service|wg-quick] [--tunnel-helper PATH]\n"
      "                 [--tunnel-elevation auto|pkexec|direct] [--ca-file PEM]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qv::use_binary_stdio();
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    try {
      if (opt == "--geo-url") {
        qv::set_geo_endpoint(value);
      } else if (opt == "--wireguard-program") {
        qv::set_wireguard_program(value);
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

  qv::AppState state;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json call = qv::parse_outside_json(line);
    if (call.is_discarded() || !call.is_object()) {
      emit(nullptr, std::unexpected(std::string("bad request line: not a JSON object")));
      continue;
    }
    nlohmann::json id = call.contains("id") ? call["id"] : nlohmann::json(nullptr);
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) {
      emit(id, std::unexpected(std::string("bad request line: \"cmd\" must be a string")));
      continue;
    }
    nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::object();
    const std::string name = cmd->get<std::string>();
    const bool handled = qv::dispatch(state, name, std::move(args), [id](qv::CommandResult r) { emit(id, r); });
    if (!handled) emit(id, std::unexpected(qv::command_not_found(name)));
  }
  qv::wait_for_tasks();
  std::fflush(stdout);
  return 0;
}
