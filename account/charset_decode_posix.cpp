/*
 * Decodes legacy-charset bytes to UTF-8 through iconv, passing output through a fixed 4096-byte
 * buffer and replacing each undecodable byte with U+FFFD.
 */
#include "account/charset_decode.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "platform/utf8.h"

namespace qv {

std::string decode_charset(std::string_view bytes, const char* name) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);  // the C library lacks it
  std::string out;
  std::array<char, 4096> buf;
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buf.data();
    size_t dst_left = buf.size();
    size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buf.data(), buf.size() - dst_left);
    if (rc != static_cast<size_t>(-1)) break;
    // E2BIG only means the buffer filled; what was converted is already appended, so the loop
    // simply goes again.
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno == EILSEQ) {
      ++in;
      --in_left;
      // Resets the conversion state after skipping the bad byte.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else {
      break;  // EINVAL: an incomplete sequence at the end
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace qv
