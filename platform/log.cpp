#include "platform/log.h"

#include <unistd.h>

#include <string>

#include "platform/private_file.h"

namespace qv {

void log_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 6);
  line += "[qv] ";
  line += text;
  line += '\n';
  // Without a standard error the line is lost and nothing else happens.
  write_all(STDERR_FILENO, line);
}

}  // namespace qv
