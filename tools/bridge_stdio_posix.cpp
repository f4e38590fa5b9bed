#include "tools/bridge_stdio.h"

namespace qv {

// POSIX streams are bytes already.
void use_binary_stdio() {}

}  // namespace qv
