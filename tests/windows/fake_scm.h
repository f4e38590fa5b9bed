#pragma once
// The Windows forms of the test stand-ins for sc.exe and powershell.exe
// (tests/fixtures/sc and powershell are the Linux ones, in Python). They keep
// the same simulated service manager in the folder named by QV_FAKE_SCM_DIR,
// with the same files written byte for byte as Python's json module writes
// them (tests/fixtures/fake_scm.py describes the files and the modes), and
// give the same output. Exit codes are the real programs' in full (1060 "the
// service does not exist"), where the POSIX stand-ins can only give the low
// byte.
#include <windows.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake_scm {

using Json = nlohmann::ordered_json;

// Arguments of wmain in UTF-8.
std::vector<std::string> utf8_args(int argc, wchar_t** argv);
std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);

void write_out(std::string_view bytes);
void write_err(std::string_view bytes);

// Text as Python's json.dumps writes it: ", " and ": " between items, every
// character outside printable ASCII escaped, keys in the order they came.
std::string python_json(const Json& value);

// Python's int() and truth of a value read from modes.json.
long long as_int(const Json& value, long long fallback);
bool truthy(const Json& value);

// The state folder from QV_FAKE_SCM_DIR; exits 97 when it is not set.
std::filesystem::path state_dir();

// Reads modes.json: an empty object when there is none.
Json read_modes(const std::filesystem::path& dir);

// Holds the folder's lock for the whole run, so overlapping runs take turns.
class Scm {
 public:
  Scm();
  void record(std::string_view program, const std::vector<std::string>& argv);
  const Json& modes() const { return modes_; }
  std::optional<Json> service();
  void save(const std::optional<Json>& service);
  // The service reads its configuration when it starts.
  void start(Json& service);
  std::filesystem::path dir;

 private:
  HANDLE lock_ = INVALID_HANDLE_VALUE;
  Json modes_;
};

// The block `sc query` prints for a service.
std::string status_block(const Json& service);

bool is_file(const std::string& path);

}  // namespace fake_scm
