#include "account/charset_decode.h"

#include <windows.h>

#include <cstring>

#include "platform/utf8.h"
#include "platform/windows_text.h"

namespace qv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Windows' code page for each charset text_decoding.cpp names; 0 for those
// Windows has none for (ISO-8859-10, -14 and -16).
UINT code_page(const char* name) {
  struct Entry {
    const char* name;
    UINT page;
  };
  static constexpr Entry kPages[] = {
      {"ISO-8859-2", 28592},    {"ISO-8859-3", 28593},    {"ISO-8859-4", 28594},    {"ISO-8859-5", 28595},
      {"ISO-8859-6", 28596},    {"ISO-8859-7", 28597},    {"ISO-8859-8", 28598},    {"ISO-8859-13", 28603},
      {"ISO-8859-15", 28605},   {"WINDOWS-1250", 1250},   {"WINDOWS-1251", 1251},   {"WINDOWS-1253", 1253},
      {"WINDOWS-1254", 1254},   {"WINDOWS-1255", 1255},   {"WINDOWS-1256", 1256},   {"WINDOWS-1257", 1257},
      {"WINDOWS-1258", 1258},   {"KOI8-R", 20866},        {"KOI8-U", 21866},        {"SHIFT_JIS", 932},
      {"EUC-JP", 20932},        {"EUC-KR", 949},          {"GBK", 936},             {"GB18030", 54936},
      {"BIG5-HKSCS", 950},
  };
  for (const Entry& e : kPages) {
    if (std::strcmp(e.name, name) == 0) return e.page;
  }
  return 0;
}

// The longest a character of these code pages runs (GB18030's four bytes).
constexpr size_t kLongestSequence = 4;

}  // namespace

std::string decode_charset(std::string_view bytes, const char* name) {
  const UINT page = code_page(name);
  if (page == 0 || !IsValidCodePage(page)) return utf8_lossy(bytes);  // the system lacks it
  std::string out;
  out.reserve(bytes.size());
  wchar_t units[8];
  size_t i = 0;
  while (i < bytes.size()) {
    // The shortest run of bytes from here that is one whole character.
    size_t used = 0;
    for (size_t len = 1; len <= kLongestSequence && i + len <= bytes.size(); ++len) {
      const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data() + i, static_cast<int>(len), units, 8);
      if (n > 0) {
        out += narrow(std::wstring_view(units, static_cast<size_t>(n)));
        used = len;
        break;
      }
    }
    if (used > 0) {
      i += used;
      continue;
    }
    // Not a character here: one replacement, and on at the next byte. A
    // character cut off by the end is a first byte alone there too.
    out += kReplacement;
    ++i;
  }
  return out;
}

}  // namespace qv
