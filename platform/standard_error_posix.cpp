#include "platform/standard_error.h"

#include <unistd.h>

#include "platform/private_file.h"

namespace qv {

// The text goes out in one write call unless the kernel takes only part of it.
void write_standard_error(std::string_view bytes) { (void)write_all(STDERR_FILENO, bytes); }

}  // namespace qv
