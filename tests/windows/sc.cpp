// Stand-in for Windows sc.exe in the tests (see fake_scm.h).
#include "fake_scm.h"

#include <fstream>

using fake_scm::Json;

namespace {

int sc_failure(std::string_view call, int code, std::string_view text) {
  fake_scm::write_out("[SC] " + std::string(call) + " FAILED " + std::to_string(code) + ":\n\n" + std::string(text) +
                      "\n\n");
  return code;
}

// The program it was started as goes away, so the next `sc` cannot start
// from there. Windows will not delete a program that runs; it does move it,
// out of its folder where it can (so that folder can be removed, as an
// uninstaller does), else to another name beside itself.
void vanish() {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  if (n == 0) return;
  if (DeleteFileW(self)) return;
  const std::wstring gone = L".gone-" + std::to_wstring(GetCurrentProcessId());
  wchar_t temp[MAX_PATH + 1];
  const DWORD t = GetTempPathW(MAX_PATH + 1, temp);
  if (t > 0 && t <= MAX_PATH && MoveFileExW(self, (std::wstring(temp, t) + L"sc.exe" + gone).c_str(), 0)) return;
  MoveFileExW(self, (std::wstring(self, n) + gone).c_str(), 0);
}

int sc_main(const std::vector<std::string>& argv) {
  const auto dir = fake_scm::state_dir();
  if (fake_scm::truthy(fake_scm::read_modes(dir).value("hang", Json(false)))) {
    // Before taking the folder's lock, so the hung runs block nobody else.
    std::ofstream(dir / L"hung.pids", std::ios::binary | std::ios::app) << GetCurrentProcessId() << "\n";
    // These pids are Windows' own, which a test under wine cannot signal: it
    // ends the hang by clearing the mode instead, and the run then ends the
    // way a killed one does, silent and with exit code 1.
    while (fake_scm::truthy(fake_scm::read_modes(dir).value("hang", Json(false)))) Sleep(50);
    return 1;
  }
  fake_scm::Scm scm;
  scm.record("sc", argv);
  if (argv.size() != 2 || (argv[0] != "query" && argv[0] != "stop" && argv[0] != "start")) {
    fake_scm::write_out("fake sc: unsupported command line\n");
    return 87;
  }
  const std::string& verb = argv[0];
  const std::string& name = argv[1];
  auto service = scm.service();
  if (!service || service->value("name", std::string()) != name) {
    return sc_failure("OpenService", 1060, "The specified service does not exist as an installed service.");
  }
  const Json& modes = scm.modes();
  const auto mode = [&](const char* key) { return fake_scm::truthy(modes.value(key, Json(false))); };

  if (verb == "query" && mode("query_flood")) {
    const auto n = static_cast<size_t>(fake_scm::as_int(modes["query_flood"], 0));
    fake_scm::write_out(std::string(n, 'x'));
    fake_scm::write_err(std::string(n, 'e'));
    return 0;
  }
  if (verb == "query") {
    fake_scm::write_out(modes.value("query_note", std::string()) + fake_scm::status_block(*service));
    return static_cast<int>(fake_scm::as_int(modes.value("query_exit", Json(0)), 0));
  }
  if (verb == "stop") {
    if (mode("vanish_after_stop")) vanish();
    if (mode("stop_refused")) return sc_failure("ControlService", 5, "Access is denied.");
    if ((*service)["state"] == "STOPPED") {
      return sc_failure("ControlService", 1062, "The service has not been started.");
    }
    if ((*service)["state"] == "START_PENDING" || (*service)["state"] == "STOP_PENDING") {
      // A service on its way up or down takes no controls, as Windows says.
      return sc_failure("ControlService", 1061, "The service cannot accept control messages at this time.");
    }
    (*service)["state"] = "STOPPED";
    scm.save(service);
    Json shown = *service;
    shown["state"] = "STOP_PENDING";
    fake_scm::write_out(fake_scm::status_block(shown));
    return 0;
  }
  // start
  if (mode("start_refused")) {
    fake_scm::write_err("\n[SC] StartService FAILED 5: Access is denied.\n\n");
    return 5;
  }
  if ((*service)["state"] != "STOPPED") {
    return sc_failure("StartService", 1056, "An instance of the service is already running.");
  }
  scm.start(*service);
  scm.save(service);
  Json shown = *service;
  shown["state"] = "START_PENDING";
  fake_scm::write_out(fake_scm::status_block(shown));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return sc_main(fake_scm::utf8_args(argc, argv)); }
