#include "platform/log.h"

#include "platform/standard_error.h"

namespace qv {

std::string escape_log_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0085 NEXT LINE (C2 85) breaks lines in some viewers.
    const bool next_line = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (next_line) {
      out += "\\xc2\\x85";
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void log_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 6);
  line += "[qv] ";
  line += escape_log_text(text);
  line += '\n';
  // Without a standard error the line is lost and nothing else happens.
  write_standard_error(line);
}

}  // namespace qv
