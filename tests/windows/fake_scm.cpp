#include "fake_scm.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fake_scm {
namespace {

// Returns nullopt when the file cannot be opened. The file is read in binary, so its bytes arrive
// with no line-ending translation.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void write_file(const std::filesystem::path& path, std::string_view data, bool append) {
  // Binary mode keeps "\n" as one byte instead of CRLF; a failed open or write is not reported.
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// JSON from a file the way json.load reads it; a file that is there but is
// not JSON ends the run as Python's traceback would.
Json parse_or_die(const std::string& text, const std::filesystem::path& path) {
  // With exceptions off, bad input yields a discarded value instead of throwing; an empty file
  // counts as not JSON too.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    write_err("fake service manager: " + utf8(path.native()) + " is not JSON\n");
    ExitProcess(1);
  }
  return value;
}

void append_python_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto u_escape = [&](unsigned unit) {
    out += "\\u";
    // Shifts 12, 8, 4 and 0 give four hex digits, so 0xE9 becomes "00e9".
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  out += '"';
  const std::wstring units = wide(text);
  for (const wchar_t w : units) {
    const unsigned c = static_cast<unsigned>(w);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20 || c > 0x7E) {
      u_escape(c);  // UTF-16 units, so a character beyond U+FFFF is a pair
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Recurses into objects and arrays; keys come out in insertion order because Json is ordered_json.
void append_python_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_python_string(out, key);
        out += ": ";
        append_python_json(out, item);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ", ";
        append_python_json(out, value[i]);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      append_python_string(out, value.get_ref<const std::string&>());
      return;
    default:
      out += value.dump();  // numbers, true, false, null read the same
      return;
  }
}

// Base64 as Python's base64.b64encode writes it.
std::string base64(std::string_view data) {
  // Each full 3-byte group becomes four characters: "abc" is 0x616263, split into 6-bit values 24,
  // 22, 9 and 35, which gives "YWJj".
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 0x3F];
  }
  // One byte left gives two characters and "==", so "a" becomes "YQ=="; two bytes left give three
  // characters and "=".
  if (const size_t rest = data.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 0x3F];
    out += kAlphabet[(v >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

// Empty input returns at once. Otherwise the first call measures the output and the second fills a
// string of exactly that size.
std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

// Starts at 1 to skip the program's own path, so element 0 is the first real argument.
std::vector<std::string> utf8_args(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  return args;
}

namespace {
// WriteFile may write less than asked, so the loop advances past what was written; it stops on
// failure or on zero progress rather than spinning.
void write_handle(DWORD which, std::string_view bytes) {
  const HANDLE h = GetStdHandle(which);
  while (!bytes.empty()) {
    DWORD done = 0;
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) || done == 0) return;
    bytes.remove_prefix(done);
  }
}
}  // namespace

void write_out(std::string_view bytes) { write_handle(STD_OUTPUT_HANDLE, bytes); }
void write_err(std::string_view bytes) { write_handle(STD_ERROR_HANDLE, bytes); }

std::string python_json(const Json& value) {
  std::string out;
  append_python_json(out, value);
  return out;
}

// Booleans give 0 or 1 and floats are truncated toward zero. Strings go through strtoll base 10,
// so "12x" gives 12 and "x" gives 0. Null, arrays and objects give the fallback.
long long as_int(const Json& value, long long fallback) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) return static_cast<long long>(value.get<double>());
  if (value.is_string()) return std::strtoll(value.get_ref<const std::string&>().c_str(), nullptr, 10);
  return fallback;
}

// Null and zero are false, as are empty strings, arrays and objects.
bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return false;
}

// An empty value is treated like an unset one.
std::filesystem::path state_dir() {
  const wchar_t* dir = _wgetenv(L"QV_FAKE_SCM_DIR");
  if (dir == nullptr || dir[0] == L'\0') {
    write_err("fake service manager: QV_FAKE_SCM_DIR is not set\n");
    ExitProcess(97);
  }
  return std::filesystem::path(dir);
}

// A missing or unopenable modes.json means no modes; one that is not JSON ends the run.
Json read_modes(const std::filesystem::path& dir) {
  const auto path = dir / L"modes.json";
  const auto text = read_file(path);
  return text ? parse_or_die(*text, path) : Json::object();
}

// OPEN_ALWAYS lets the first run create the lock file. The share flags let a later run open it too
// and then wait in LockFileEx until the earlier process ends. Modes are read after locking, so
// each run sees what the previous one left.
Scm::Scm() : dir(state_dir()) {
  lock_ = CreateFileW((dir / L".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
  OVERLAPPED whole{};
  if (lock_ != INVALID_HANDLE_VALUE) LockFileEx(lock_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  // The lock goes with the process when it ends.
  modes_ = read_modes(dir);
}

// Each call becomes one line, such as {"program": "powershell", "argv": [...]}.
void Scm::record(std::string_view program, const std::vector<std::string>& argv) {
  Json call = Json::object();
  call["program"] = std::string(program);
  call["argv"] = argv;
  write_file(dir / L"calls.jsonl", python_json(call) + "\n", true);
}

// No service.json means no service is installed.
std::optional<Json> Scm::service() {
  const auto path = dir / L"service.json";
  const auto text = read_file(path);
  if (!text) return std::nullopt;
  return parse_or_die(*text, path);
}

// nullopt deletes the file, which removes the service; otherwise the whole file is rewritten.
void Scm::save(const std::optional<Json>& service) {
  const auto path = dir / L"service.json";
  if (!service) {
    DeleteFileW(path.c_str());
    return;
  }
  write_file(path, python_json(*service), false);
}

// loaded_conf is the base64 of the conf_path file's bytes. It is null when conf_path is missing,
// is not a string, or cannot be read. The never_running mode leaves the service START_PENDING.
void Scm::start(Json& service) {
  std::optional<std::string> conf;
  if (auto it = service.find("conf_path"); it != service.end() && it->is_string()) {
    conf = read_file(std::filesystem::path(wide(it->get_ref<const std::string&>())));
  }
  service["loaded_conf"] = conf ? Json(base64(*conf)) : Json(nullptr);
  service["state"] = truthy(modes_.value("never_running", Json(false))) ? "START_PENDING" : "RUNNING";
}

// STOPPED, START_PENDING and STOP_PENDING map to 1, 2 and 3; every other state, RUNNING or missing
// included, prints 4. Only RUNNING gets the stoppable controls line.
std::string status_block(const Json& service) {
  const std::string state = service.value("state", std::string());
  const int code = state == "STOPPED" ? 1 : state == "START_PENDING" ? 2 : state == "STOP_PENDING" ? 3 : 4;
  const char* controls = state == "RUNNING" ? "(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"
                                            : "(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)";
  return "\nSERVICE_NAME: " + service.value("name", std::string()) +
         "\n"
         "        TYPE               : 10  WIN32_OWN_PROCESS\n"
         "        STATE              : " +
         std::to_string(code) + "  " + state +
         "\n"
         "                                " +
         controls +
         "\n"
         "        WIN32_EXIT_CODE    : 0  (0x0)\n"
         "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
         "        CHECKPOINT         : 0x0\n"
         "        WAIT_HINT          : 0x0\n";
}

// False for directories and for paths that do not exist.
bool is_file(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace fake_scm
