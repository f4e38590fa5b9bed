#include "tunnel/exit_status.h"

#include <cstdio>

namespace qv {

std::string exit_status_text(std::uint32_t code) {
  char buf[40];
  // With the top bit set the code prints in hexadecimal (0xc0000005), otherwise in decimal (5); 40
  // bytes fit either form.
  if (code & 0x80000000u) {
    std::snprintf(buf, sizeof buf, "exit code: 0x%x", static_cast<unsigned>(code));
  } else {
    std::snprintf(buf, sizeof buf, "exit code: %u", static_cast<unsigned>(code));
  }
  return buf;
}

}  // namespace qv
