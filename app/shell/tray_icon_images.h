#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "app/desktop_presentation.h"

namespace qv {

// The pictures the desktop shows for us outside the window: one per
// connection look and the plain product icon. A tray host and a notification
// server read icons by name or path, not from our memory, so they are files.
struct TrayIconImages {
  std::filesystem::path folder;        // the icon theme path handed to the tray host
  std::filesystem::path product_icon;  // the plain product icon, for notices
};

// Writes the images into `folder` (created owner-only; a folder someone else
// owns is refused): "quarvelin-vpn-protected.png" (the product icon with a
// green mark), "quarvelin-vpn-connecting.png" (a white mark),
// "quarvelin-vpn-unprotected.png" (greyed, with a red mark) and
// "quarvelin-vpn.png". Every run writes them anew.
std::expected<TrayIconImages, std::string> write_tray_icon_images(const std::filesystem::path& folder);

// Where the images go: $XDG_RUNTIME_DIR/me.quarvelin.vpn/icons, or, without
// a runtime folder, the same under the user's cache folder. A fixed place,
// so runs (and a run that was killed) never leave copies behind.
std::filesystem::path tray_icon_folder();

// The icon name (without ".png") the tray shows for a look.
const char* tray_icon_name(TrayIconLook look);

}  // namespace qv
