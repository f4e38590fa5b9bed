#pragma once
#include <string>

#include "app/desktop_presentation.h"

namespace qv {

// Shows a notice through the desktop's notification server, as "Quarvelin VPN"
// with `icon` (a file path or an icon theme name). The server is talked to on
// a thread of the notices' own, so a slow or missing server never holds the
// window; without one nothing is shown and a line is logged once. Main thread.
void post_desktop_notice(const Notice& notice, const std::string& icon);

}  // namespace qv
