/*
 * Switches stdin and stdout to binary mode and ignores each _setmode result.
 */
#include "tools/bridge_stdio.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace qv {

void use_binary_stdio() {
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace qv
