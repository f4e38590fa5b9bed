// UTF-8 at the edge of the Windows API: conversions, paths and system messages.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/utf8_path.h"
#include "platform/windows_text.h"

namespace {

TEST(WindowsText, Utf8AndUtf16BothWays) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"C:\\Users\\Zo\xC3\xAB\\AppData", L"C:\\Users\\Zo\u00EB\\AppData"},
      {"\xE2\x82\xAC \xE4\xB8\xAD", L"\u20AC \u4E2D"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},  // a surrogate pair in UTF-16
  };
  for (const Case& c : cases) {
    auto wide = qv::widen(c.utf8);
    ASSERT_TRUE(wide) << c.utf8;
    EXPECT_EQ(*wide, c.utf16) << c.utf8;
    EXPECT_EQ(qv::narrow(c.utf16), c.utf8);
    EXPECT_EQ(qv::path_from_utf8(c.utf8).native(), c.utf16) << c.utf8;
    EXPECT_EQ(qv::path_to_utf8(std::filesystem::path(c.utf16)), c.utf8);
  }
  // Text that would silently change meaning on its way to the system is refused.
  for (const std::string& bad : {std::string("a\xFF"), std::string("a\0b", 3), std::string("\xED\xA0\x80")}) {
    EXPECT_FALSE(qv::widen(bad)) << bad.size();
  }
  EXPECT_EQ(qv::narrow(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(WindowsText, SystemMessagesWithoutTheLineBreak) {
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND}) {
    const std::string text = qv::system_message(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), ' ') << text;
    EXPECT_NE(text, "error " + std::to_string(code)) << "the system has text for " << code;
  }
  EXPECT_NE(qv::system_message(ERROR_FILE_NOT_FOUND), qv::system_message(ERROR_ACCESS_DENIED));
  // A number the system has no text for still says which number it was.
  EXPECT_EQ(qv::system_message(0x2FFFFFFF), "error 805306367");
}

}  // namespace
