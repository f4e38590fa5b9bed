// The Windows process runner, against tests/windows/test_child.cpp, which the
// build puts beside this test program as qv-test-child.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tunnel/exit_status.h"
#include "tunnel/process.h"

namespace {

using qv::run_process;
using qv::run_process_with_input;

constexpr const char* kChild = "qv-test-child";

std::filesystem::path own_folder() {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(self, n)).parent_path();
}

std::string utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// What the system says for an error code, read here without the runner's help.
std::string system_says(DWORD code) {
  wchar_t buf[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, 512,
                           nullptr);
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
  return utf8(std::wstring(buf, n));
}

// A folder of its own under the temporary folder, gone at the end.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    path = std::filesystem::path(base) / (L"qv-process-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                          std::to_wstring(GetTickCount64()));
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

TEST(RunProcessWindows, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {
      "args", "a b", "", "q\"u'o\\te", "ends\\", "ends with space\\", "tab\there", "*", "%PATH%", "\"",
      "\xC3\xBC\xE2\x82\xAC \xF0\x9F\x98\x80"};
  auto r = run_process(kChild, args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0u);
  std::string expected;
  for (size_t i = 1; i < args.size(); ++i) expected += "[" + args[i] + "]\n";
  EXPECT_EQ(r->out, expected);
  EXPECT_EQ(r->err, "");
}

TEST(RunProcessWindows, ExitCodesInFullAndSeparateStreams) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t code;
    std::string out, err, shown;
  };
  const Case cases[] = {
      {{"exit", "7", "out\n", "err\n"}, 7, "out\n", "err\n", "exit code: 7"},
      {{"exit", "0"}, 0, "", "", "exit code: 0"},
      // Windows exit codes are 32 bits: a service error number stays whole.
      {{"exit", "1060", "", "gone"}, 1060, "", "gone", "exit code: 1060"},
      // NTSTATUS codes (a crash, Ctrl+C) have the top bit set.
      {{"exit", "0xC0000005", "x"}, 0xC0000005u, "x", "", "exit code: 0xc0000005"},
      {{"exit", "0xC000013A"}, 0xC000013Au, "", "", "exit code: 0xc000013a"},
      {{"exit", "0xFFFFFFFF"}, 0xFFFFFFFFu, "", "", "exit code: 0xffffffff"},
  };
  for (const Case& c : cases) {
    auto r = run_process(kChild, c.args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, c.code) << c.shown;
    EXPECT_EQ(r->out, c.out) << c.shown;
    EXPECT_EQ(r->err, c.err) << c.shown;
    EXPECT_EQ(qv::exit_status_text(r->exit_code), c.shown);
  }
}

TEST(RunProcessWindows, ChattyChildOnBothStreamsIsDrainedInFull) {
  // Megabytes to standard error before anything on standard output: reading
  // one pipe after the other would leave the child blocked forever.
  auto r = run_process(kChild, {"flood", "3000000", "2000000"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0u);
  EXPECT_TRUE(r->err == std::string(3000000, 'e')) << r->err.size() << " bytes err";
  EXPECT_TRUE(r->out == std::string(2000000, 'o')) << r->out.size() << " bytes out";
}

TEST(RunProcessWindows, StandardInputIsNeverOurs) {
  // This program's own standard input holds text, and its writer stays open:
  // a child handed our input would read it (or wait for it) instead of
  // finding its input empty.
  HANDLE read_end = nullptr, write_end = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(write_end, "parent's input", 14, &written, nullptr));
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, read_end);
  auto r = run_process(kChild, {"read-once"});
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(read_end);
  CloseHandle(write_end);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "<end>");
}

TEST(RunProcessWindows, ProgramFoundInOwnFolderFirstThenPath) {
  // A copy of the child in a folder on PATH: the one beside this program
  // still wins for its own name, and a name only PATH has is found there.
  TempFolder folder;
  const auto child = own_folder() / L"qv-test-child.exe";
  std::filesystem::copy_file(child, folder.path / L"qv-test-child.exe");
  std::filesystem::copy_file(child, folder.path / L"qv-path-only-child.exe");
  wchar_t old_path[32767];
  const DWORD old_len = GetEnvironmentVariableW(L"PATH", old_path, 32767);
  const std::wstring path = folder.path.native() + L";" + std::wstring(old_path, old_len);
  SetEnvironmentVariableW(L"PATH", path.c_str());
  struct Case {
    const char* program;
    std::filesystem::path found;
  };
  const Case cases[] = {
      {"qv-test-child", child},
      {"qv-path-only-child", folder.path / L"qv-path-only-child.exe"},
      {"qv-path-only-child.exe", folder.path / L"qv-path-only-child.exe"},
  };
  for (const Case& c : cases) {
    auto r = run_process(c.program, {"where"});
    ASSERT_TRUE(r) << c.program << ": " << r.error();
    const std::filesystem::path ran(wide(r->out));
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::equivalent(ran, c.found, ec)) << c.program << " ran " << r->out;
  }
  SetEnvironmentVariableW(L"PATH", std::wstring(old_path, old_len).c_str());
}

TEST(RunProcessWindows, FullPathWithBlanksIsOneProgram) {
  TempFolder folder;
  const auto spaced = folder.path / L"with blank" / L"child copy.exe";
  std::filesystem::create_directories(spaced.parent_path());
  std::filesystem::copy_file(own_folder() / L"qv-test-child.exe", spaced);
  auto r = run_process(utf8(spaced.native()), {"args", "x"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "[x]\n");
}

TEST(RunProcessWindows, ProgramThatCannotStartIsTheSystemsMessage) {
  const std::string not_found = system_says(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(not_found.empty());
  auto missing = run_process("qv-no-such-program-anywhere", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), not_found);
  auto missing_with_input = run_process_with_input("qv-no-such-program-anywhere", {}, "x");
  ASSERT_FALSE(missing_with_input);
  EXPECT_EQ(missing_with_input.error(), not_found);
}

TEST(RunProcessWithInputWindows, InputArrivesWholeAndThenEnds) {
  // Larger than any pipe buffer, while the child answers on both streams as
  // it reads: feeding and draining must go on together.
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) big += "line " + std::to_string(i) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::uint32_t code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"cat"}, std::string("a\nb\0c\r\n", 7), 0, std::string("a\nb\0c\r\n", 7), "done\n"},
      {{"tee"}, big, 0, big, big},
      {{"cat"}, "", 0, "", "done\n"},
      // Stops reading after a few bytes and exits: the rest is dropped and
      // the caller gets the exit code.
      {{"head", "4", "3"}, big, 3, "line", ""},
      {{"exit", "5"}, big, 5, "", ""},
  };
  for (const Case& c : cases) {
    auto r = run_process_with_input(kChild, c.args, c.input);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, c.code) << c.args[0];
    EXPECT_TRUE(r->out == c.out) << c.args[0] << ": " << r->out.size() << " bytes out";
    EXPECT_TRUE(r->err == c.err) << c.args[0] << ": " << r->err.size() << " bytes err";
  }
}

}  // namespace
