/*
 * Turns downloaded bytes into UTF-8 text. decode_text first looks for a byte-order mark, which
 * wins over any charset; otherwise it trims and ASCII-lowercases the charset label, looks it up in
 * a fixed table, and hands the bytes to the matching decoder. The decoders are a UTF-16 reader, a
 * single-byte Windows-1252 table, decode_charset for charsets named by iconv_name, and utf8_lossy.
 * An absent or unknown label falls back to UTF-8. The local decoders build their output with
 * append_utf8 and append kReplacement for input that does not form a character.
 */
#include "account/text_decoding.h"

#include <array>
#include <cstdint>
#include <vector>

#include "account/charset_decode.h"
#include "platform/utf8.h"

namespace qv {
namespace {

// Utf8 goes to utf8_lossy, the UTF-16 kinds and Windows1252 are decoded in this file, and Iconv
// passes the bytes to decode_charset under iconv_name.
enum class Kind { Utf8, Utf16Le, Utf16Be, Windows1252, Iconv };

struct Encoding {
  Kind kind;
  const char* iconv_name = nullptr;  // for Kind::Iconv
};

// Appended once for each UTF-16 unit or trailing byte that does not form a character.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Only ASCII letters are lowered and only these five ASCII blanks are trimmed, so " Latin1\r"
// matches "latin1". A label with any other byte finds no entry, since every table label is ASCII,
// and so it falls back to UTF-8.
std::string lower_trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The labels web clients agree on for each encoding.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  struct Entry {
    std::string_view label;
    Encoding encoding;
  };
  // Labels are compared exactly after lower_trimmed, so each one must be written here in lower
  // case. Several labels share one Encoding: "ascii" and "latin1" both decode as Windows1252, and
  // "utf-16" without a mark reads as little-endian.
  static const std::vector<Entry> kLabels = {
      {"utf-8", {Kind::Utf8}}, {"utf8", {Kind::Utf8}}, {"unicode-1-1-utf-8", {Kind::Utf8}},
      {"unicode11utf8", {Kind::Utf8}}, {"unicode20utf8", {Kind::Utf8}}, {"x-unicode20utf8", {Kind::Utf8}},
      {"utf-16le", {Kind::Utf16Le}}, {"utf-16", {Kind::Utf16Le}}, {"unicode", {Kind::Utf16Le}},
      {"unicodefeff", {Kind::Utf16Le}}, {"ucs-2", {Kind::Utf16Le}}, {"csunicode", {Kind::Utf16Le}},
      {"iso-10646-ucs-2", {Kind::Utf16Le}},
      {"utf-16be", {Kind::Utf16Be}}, {"unicodefffe", {Kind::Utf16Be}},
      {"windows-1252", {Kind::Windows1252}}, {"x-cp1252", {Kind::Windows1252}}, {"cp1252", {Kind::Windows1252}},
      {"iso-8859-1", {Kind::Windows1252}}, {"iso8859-1", {Kind::Windows1252}}, {"iso88591", {Kind::Windows1252}},
      {"iso_8859-1", {Kind::Windows1252}}, {"iso_8859-1:1987", {Kind::Windows1252}},
      {"iso-ir-100", {Kind::Windows1252}}, {"latin1", {Kind::Windows1252}}, {"l1", {Kind::Windows1252}},
      {"csisolatin1", {Kind::Windows1252}}, {"ibm819", {Kind::Windows1252}}, {"cp819", {Kind::Windows1252}},
      {"us-ascii", {Kind::Windows1252}}, {"ascii", {Kind::Windows1252}},
      {"ansi_x3.4-1968", {Kind::Windows1252}},
      {"iso-8859-2", {Kind::Iconv, "ISO-8859-2"}}, {"latin2", {Kind::Iconv, "ISO-8859-2"}},
      {"iso-8859-3", {Kind::Iconv, "ISO-8859-3"}}, {"iso-8859-4", {Kind::Iconv, "ISO-8859-4"}},
      {"iso-8859-5", {Kind::Iconv, "ISO-8859-5"}}, {"iso-8859-6", {Kind::Iconv, "ISO-8859-6"}},
      {"iso-8859-7", {Kind::Iconv, "ISO-8859-7"}}, {"iso-8859-8", {Kind::Iconv, "ISO-8859-8"}},
      {"iso-8859-10", {Kind::Iconv, "ISO-8859-10"}}, {"iso-8859-13", {Kind::Iconv, "ISO-8859-13"}},
      {"iso-8859-14", {Kind::Iconv, "ISO-8859-14"}}, {"iso-8859-15", {Kind::Iconv, "ISO-8859-15"}},
      {"latin9", {Kind::Iconv, "ISO-8859-15"}}, {"iso-8859-16", {Kind::Iconv, "ISO-8859-16"}},
      {"windows-1250", {Kind::Iconv, "WINDOWS-1250"}}, {"windows-1251", {Kind::Iconv, "WINDOWS-1251"}},
      {"windows-1253", {Kind::Iconv, "WINDOWS-1253"}}, {"windows-1254", {Kind::Iconv, "WINDOWS-1254"}},
      {"windows-1255", {Kind::Iconv, "WINDOWS-1255"}}, {"windows-1256", {Kind::Iconv, "WINDOWS-1256"}},
      {"windows-1257", {Kind::Iconv, "WINDOWS-1257"}}, {"windows-1258", {Kind::Iconv, "WINDOWS-1258"}},
      {"koi8-r", {Kind::Iconv, "KOI8-R"}}, {"koi8-u", {Kind::Iconv, "KOI8-U"}},
      {"shift_jis", {Kind::Iconv, "SHIFT_JIS"}}, {"sjis", {Kind::Iconv, "SHIFT_JIS"}},
      {"euc-jp", {Kind::Iconv, "EUC-JP"}}, {"euc-kr", {Kind::Iconv, "EUC-KR"}},
      {"gbk", {Kind::Iconv, "GBK"}}, {"gb2312", {Kind::Iconv, "GBK"}}, {"gb18030", {Kind::Iconv, "GB18030"}},
      {"big5", {Kind::Iconv, "BIG5-HKSCS"}},
  };
  for (const Entry& e : kLabels) {
    if (e.label == label) return e.encoding;
  }
  return std::nullopt;
}

// Picks 1 to 4 bytes by range. For example, 0xE9 is below 0x800, so it takes two bytes:
// 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads two-byte units in the given order. A high surrogate followed by a low one combines into
// one code point; for example, 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t i) {
    auto lo = static_cast<unsigned char>(bytes[little_endian ? i : i + 1]);
    auto hi = static_cast<unsigned char>(bytes[little_endian ? i + 1 : i]);
    return static_cast<std::uint32_t>(hi << 8 | lo);
  };
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The next unit is consumed only when it is a low surrogate. Otherwise it is read again as a
      // unit of its own, so a lone high surrogate costs one replacement and not the character
      // after it.
      if (i + 1 < bytes.size()) {
        std::uint32_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      out += kReplacement;  // a high surrogate without its partner
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += kReplacement;  // a low surrogate on its own
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) out += kReplacement;  // an odd byte at the end
  return out;
}

// Every byte maps to exactly one code point, so no replacement is ever emitted. Bytes below 0x80
// and from 0xA0 upward keep their value as the code point; only 0x80..0x9F go through kHigh.
std::string decode_windows1252(std::string_view bytes) {
  // 0x80..0x9F; the five undefined positions map to the C1 controls.
  static constexpr std::array<std::uint16_t, 32> kHigh = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : b);
  }
  return out;
}

}  // namespace

// The mark checks run before the charset, so a body labelled windows-1252 that starts with the
// UTF-16LE mark is still read as UTF-16LE. The mark is cut off before decoding.
std::string decode_text(std::string_view bytes, const std::optional<std::string>& charset) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);

  // The UTF-8 default stays when the charset is absent or its label is not in the table.
  Encoding encoding{Kind::Utf8};
  if (charset) {
    if (auto known = encoding_for_label(lower_trimmed(*charset))) encoding = *known;
  }
  switch (encoding.kind) {
    case Kind::Utf16Le: return decode_utf16(bytes, true);
    case Kind::Utf16Be: return decode_utf16(bytes, false);
    case Kind::Windows1252: return decode_windows1252(bytes);
    case Kind::Iconv: return decode_charset(bytes, encoding.iconv_name);
    // Utf8 breaks out to the shared utf8_lossy call below.
    case Kind::Utf8: break;
  }
  return utf8_lossy(bytes);
}

}  // namespace qv
