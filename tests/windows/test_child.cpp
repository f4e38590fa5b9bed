// A child program for the Windows process runner's tests: each mode does one
// thing a real child may do to the runner. Writes raw bytes (no CR added).
//
//   args A...            each argument as "[A]\n", in UTF-8
//   exit CODE [OUT [ERR]]  OUT to standard output, ERR to standard error,
//                        then exits with CODE (decimal, or 0x... hexadecimal)
//   flood ERR OUT        ERR bytes 'e' to standard error, then OUT bytes 'o'
//                        to standard output
//   cat                  standard input to standard output, then "done\n" to
//                        standard error
//   tee                  standard input to both outputs
//   head N CODE          reads N bytes of standard input, writes them to
//                        standard output, exits with CODE
//   read-once            one read of standard input: what it gave, or
//                        "<end>" when it gave nothing
//   where                the full path of this program
#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void put(DWORD which, std::string_view bytes) {
  const HANDLE h = GetStdHandle(which);
  while (!bytes.empty()) {
    DWORD done = 0;
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) || done == 0) return;
    bytes.remove_prefix(done);
  }
}

void put_repeated(DWORD which, char c, unsigned long long count) {
  const std::string block(65536, c);
  while (count > 0) {
    const size_t n = count < block.size() ? static_cast<size_t>(count) : block.size();
    put(which, std::string_view(block).substr(0, n));
    count -= n;
  }
}

// Reads standard input in blocks until its end; gives each block to `use`.
template <class F>
void read_all(F use) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buf, sizeof buf, &got, nullptr) || got == 0) return;
    use(std::string_view(buf, got));
  }
}

unsigned long number(const wchar_t* text) { return std::wcstoul(text, nullptr, 0); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  const std::wstring_view mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) put(STD_OUTPUT_HANDLE, "[" + utf8(argv[i]) + "]\n");
    return 0;
  }
  if (mode == L"exit" && argc >= 3) {
    if (argc >= 4) put(STD_OUTPUT_HANDLE, utf8(argv[3]));
    if (argc >= 5) put(STD_ERROR_HANDLE, utf8(argv[4]));
    // ExitProcess keeps all 32 bits; returning from wmain goes through an int.
    ExitProcess(static_cast<UINT>(number(argv[2])));
  }
  if (mode == L"flood" && argc == 4) {
    put_repeated(STD_ERROR_HANDLE, 'e', number(argv[2]));
    put_repeated(STD_OUTPUT_HANDLE, 'o', number(argv[3]));
    return 0;
  }
  if (mode == L"cat") {
    read_all([](std::string_view b) { put(STD_OUTPUT_HANDLE, b); });
    put(STD_ERROR_HANDLE, "done\n");
    return 0;
  }
  if (mode == L"tee") {
    read_all([](std::string_view b) {
      put(STD_OUTPUT_HANDLE, b);
      put(STD_ERROR_HANDLE, b);
    });
    return 0;
  }
  if (mode == L"head" && argc == 4) {
    unsigned long left = number(argv[2]);
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buf[4096];
    while (left > 0) {
      DWORD got = 0;
      const DWORD want = left < sizeof buf ? left : sizeof buf;
      if (!ReadFile(in, buf, want, &got, nullptr) || got == 0) break;
      put(STD_OUTPUT_HANDLE, std::string_view(buf, got));
      left -= got;
    }
    ExitProcess(static_cast<UINT>(number(argv[3])));
  }
  if (mode == L"read-once") {
    char buf[4096];
    DWORD got = 0;
    const bool read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr);
    put(STD_OUTPUT_HANDLE, read && got > 0 ? std::string_view(buf, got) : std::string_view("<end>"));
    return 0;
  }
  if (mode == L"where") {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    put(STD_OUTPUT_HANDLE, utf8(std::wstring_view(path, n)));
    return 0;
  }
  return 64;
}
