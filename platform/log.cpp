#include "platform/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace qv {

void log_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 6);
  line += "[qv] ";
  line += text;
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // no standard error: the line is lost, nothing else happens
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace qv
