#pragma once
#include <windows.h>

#include "app/desktop_presentation.h"

namespace qv {

// The tray icon's picture for a look: the product icon (greyed while
// unprotected) with a round mark in the corner, green when protected, white
// on the way, red when unprotected, so the state reads at a glance even at
// 16 pixels and without colour vision. Drawn at the notification area's
// icon size for `dpi`; null when the product icon cannot be read.
HICON make_tray_icon(HINSTANCE instance, TrayIconLook look, UINT dpi);

}  // namespace qv
