/*
 * Tests how a response body is turned into UTF-8 text: first the charset parameter is read from a
 * Content-Type header, then the bytes are decoded. A leading byte-order mark decides the encoding
 * first, then the named charset, then UTF-8. Bytes that cannot be decoded become replacement
 * characters rather than errors.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/content_type_charset.h"
#include "account/text_decoding.h"

namespace {

using std::nullopt;
using std::optional;
using std::string;

TEST(ContentTypeCharset, FindsTheParameter) {
  struct Case {
    string header;
    optional<string> charset;
  };
  // The parameter name matches in any case and with spaces around the equals sign, and quotes
  // around the value are stripped. A charset= inside another parameter's quoted value is skipped,
  // as is a parameter with no value. A name that only ends in charset does not match, and an empty
  // value gives an empty string, not nullopt.
  const Case cases[] = {
      {"text/plain", nullopt},
      {"text/plain; charset=utf-8", "utf-8"},
      {"text/plain;charset=UTF-16LE", "UTF-16LE"},
      {"text/plain; CharSet = \"iso-8859-1\" ; format=flowed", "iso-8859-1"},
      {"text/plain; format=flowed; charset=windows-1252", "windows-1252"},
      {"text/plain; name=\"a;charset=koi8-r\"; charset=latin1", "latin1"},
      {"text/plain; flag; charset=utf-8", "utf-8"},
      {"text/plain; charset=", ""},
      {"text/plain; xcharset=utf-16", nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::content_type_charset(c.header), c.charset) << c.header;
}

TEST(DecodeText, ByteOrderMarkThenCharsetThenUtf8) {
  struct Case {
    const char* what;
    string bytes;
    optional<string> charset;
    string text;
  };
  // A mark overrides even a contradicting charset and only one mark is dropped. Plain utf-16
  // decodes little-endian, and names are trimmed and matched in any case. latin-1 and us-ascii
  // decode as windows-1252, and an unknown name falls back to UTF-8. An unpaired surrogate, an odd
  // trailing byte and a cut-short multi-byte sequence each give one replacement character.
  const Case cases[] = {
      {"plain utf-8", "[Interface]\r\n", nullopt, "[Interface]\r\n"},
      {"utf-8 mark dropped", "\xEF\xBB\xBFZ\xC3\xBCrich", nullopt, "Z\xC3\xBCrich"},
      {"mark wins over charset", "\xEF\xBB\xBF\xC3\xA9", "iso-8859-1", "\xC3\xA9"},
      {"utf-16le mark", string("\xFF\xFEh\0\xFC\0", 6), "utf-8", "h\xC3\xBC"},
      {"utf-16be mark", string("\xFE\xFF\0h\0\xFC", 6), nullopt, "h\xC3\xBC"},
      {"only the first mark is dropped", "\xEF\xBB\xBF\xEF\xBB\xBFx", nullopt, "\xEF\xBB\xBFx"},
      {"utf-16le by name", string("a\0\x3D\xD8\x00\xDE", 6), "UTF-16LE", "a\xF0\x9F\x98\x80"},
      {"utf-16 means little-endian", string("a\0", 2), "utf-16", "a"},
      {"utf-16be by name", string("\0a\xD8\x3D\xDE\x00", 6), " utf-16BE ", "a\xF0\x9F\x98\x80"},
      {"lone surrogate", string("\x00\xD8" "a\0", 4), "utf-16le", "\xEF\xBF\xBD" "a"},
      {"odd trailing byte", string("a\0b", 3), "utf-16le", "a\xEF\xBF\xBD"},
      {"latin-1 is windows-1252", "caf\xE9 \x80", "ISO-8859-1", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"us-ascii too", "\x93q\x94", "us-ascii", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"iso-8859-2", "\xB1", "iso-8859-2", "\xC4\x85"},
      {"koi8-r", "\xC1", "koi8-r", "\xD0\xB0"},
      {"shift_jis invalid byte", "a\xFF" "b", "shift_jis", "a\xEF\xBF\xBD" "b"},
      {"shift_jis cut short", "a\x81", "Shift_JIS", "a\xEF\xBF\xBD"},
      {"unknown charset is utf-8", "\xC3\xA9", "x-no-such", "\xC3\xA9"},
      {"invalid utf-8 replaced", "a\xFF\xC3(", nullopt, "a\xEF\xBF\xBD\xEF\xBF\xBD("},
      {"empty", "", "utf-16", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::decode_text(c.bytes, c.charset), c.text) << c.what;
}

}  // namespace
