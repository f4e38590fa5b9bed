#include "platform/unicode_space.h"

namespace qv {
namespace {

// Byte length of the white-space character starting at text[i], or 0.
size_t space_at(std::string_view t, size_t i) {
  const auto b = [&](size_t k) -> unsigned { return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u; };
  const unsigned c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(i + 1) == 0x80) {
    const unsigned d = b(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// Byte length of the white-space character ending at text[end-1], or 0.
size_t space_before(std::string_view t, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (space_at(t, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t n = space_at(text, start);
    if (n == 0) break;
    start += n;
  }
  size_t end = text.size();
  while (end > start) {
    const size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(start, end - start);
}

std::string fold_unicode_space(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  for (size_t i = 0; i < text.size();) {
    if (const size_t n = space_at(text, i)) {
      pending_blank = !out.empty();
      i += n;
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out += text[i++];
  }
  return out;
}

}  // namespace qv
