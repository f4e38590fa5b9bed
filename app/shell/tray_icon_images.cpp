/*
 * Builds the tray and notice images from the product icon embedded in the program and writes them
 * as files where a tray host and a notification server can read them. The 64-pixel icon is decoded
 * once, then redrawn for each entry of kLooks (greyed or not, with a coloured mark in the corner)
 * and encoded back to PNG in memory. The 128-pixel icon is written as it is, undecoded, as the
 * plain product icon. tray_icon_name maps a look to the file name written for it, so both depend
 * on the order of kLooks.
 */
#include "app/shell/tray_icon_images.h"

#include <gtk/gtk.h>

#include <cmath>
#include <optional>

#include "app/app_identity.h"
#include "app/shell/embedded_assets.h"
#include "platform/private_file.h"

namespace qv {
namespace {

// Tray hosts draw 16 to 24 pixels, more on dense screens; 64 scales down
// cleanly. Notices show the icon larger.
constexpr const char* kTrayImage = "/64.png";
constexpr const char* kNoticeImage = "/128.png";

struct Rgb {
  double r, g, b;
};
// The page's own signal colours: protected green, a neutral white while on
// the way, danger red when unprotected.
constexpr Rgb kGreen{0x2C / 255.0, 0xFF / 255.0, 0xCC / 255.0};
constexpr Rgb kWhite{1.0, 1.0, 1.0};
constexpr Rgb kRed{0xF7 / 255.0, 0x60 / 255.0, 0x7B / 255.0};
constexpr Rgb kPageBackground{0x16 / 255.0, 0x14 / 255.0, 0x1C / 255.0};

// One tray picture: its file name without ".png", the mark's colour and whether the product icon
// is greyed first.
struct Look {
  const char* name;
  Rgb mark;
  bool greyed;
};
// Order matters: tray_icon_name picks entries by index 0, 1 and 2.
constexpr Look kLooks[] = {
    {"quarvelin-vpn-protected", kGreen, false},
    {"quarvelin-vpn-connecting", kWhite, false},
    {"quarvelin-vpn-unprotected", kRed, true},
};

std::expected<std::string, std::string> embedded_png(const char* key) {
  const EmbeddedAsset* asset = find_asset(icon_images(), key);
  if (!asset) return std::unexpected(std::string("the product icon ") + key + " is not built in");
  return asset_bytes(*asset);
}

// Returns a new reference the caller must unref, or null if the bytes are not a whole PNG. The
// loader is closed even after a failed write, and the pixbuf is referenced before the loader is
// unreferenced, because the loader owns the pixbuf it hands out.
GdkPixbuf* decode_png(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* out = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) out = GDK_PIXBUF(g_object_ref(pixbuf));
  }
  g_object_unref(loader);
  return out;
}

// Cairo's PNG writer calls this once per chunk; the chunks are appended in order to the
// std::string passed as closure, so the whole PNG ends up in memory.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The product icon, greyed when the tunnel is down, with a round mark in the
// corner in the look's colour: the state reads at a glance even at 16 pixels
// and without colour vision (greyed or not, and the mark's brightness).
std::optional<std::string> draw_look(GdkPixbuf* product, const Look& look) {
  // Only the width is read: the surface is size by size, so the product image is drawn as a
  // square.
  const int size = gdk_pixbuf_get_width(product);
  GdkPixbuf* base = gdk_pixbuf_copy(product);
  if (!base) return std::nullopt;
  // Greying reads from the untouched product and writes into the copy, so the shared product
  // pixbuf stays coloured for the next look.
  if (look.greyed) gdk_pixbuf_saturate_and_pixelate(product, base, 0.0, FALSE);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  gdk_cairo_set_source_pixbuf(cr, base, 0, 0);
  cairo_paint(cr);
  // For 64 pixels: radius 10.88, ring 3.84, centre 64 - 10.88 - 3.84 = 49.28, so the background
  // disc of radius 14.72 just touches the right and bottom edges and the coloured disc sits inside
  // it.
  const double radius = size * 0.17;
  const double ring = size * 0.06;
  const double centre = size - radius - ring;
  cairo_arc(cr, centre, centre, radius + ring, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, kPageBackground.r, kPageBackground.g, kPageBackground.b);
  cairo_fill(cr);
  cairo_arc(cr, centre, centre, radius, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, look.mark.r, look.mark.g, look.mark.b);
  cairo_fill(cr);
  cairo_destroy(cr);

  std::string png;
  const bool ok = cairo_surface_write_to_png_stream(surface, append_to_string, &png) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  g_object_unref(base);
  // The surface and the greyed copy are freed before this point on both paths.
  if (!ok) return std::nullopt;
  return png;
}

}  // namespace

std::filesystem::path tray_icon_folder() {
  // GLib's runtime folder is $XDG_RUNTIME_DIR, else the user's cache folder.
  return std::filesystem::path(g_get_user_runtime_dir()) / kAppIdentifier / "icons";
}

// Any value other than Protected or Connecting gets the unprotected name.
const char* tray_icon_name(TrayIconLook look) {
  switch (look) {
    case TrayIconLook::Protected:
      return kLooks[0].name;
    case TrayIconLook::Connecting:
      return kLooks[1].name;
    case TrayIconLook::Unprotected:
      break;
  }
  return kLooks[2].name;
}

// Both embedded images are fetched before anything is drawn, so a missing one fails before any
// look is written.
std::expected<TrayIconImages, std::string> write_tray_icon_images(const std::filesystem::path& folder) {
  if (auto made = create_private_dirs(folder); !made) {
    return std::unexpected("cannot make the icon folder " + folder.string() + ": " + made.error());
  }
  auto tray_png = embedded_png(kTrayImage);
  if (!tray_png) return std::unexpected(tray_png.error());
  auto notice_png = embedded_png(kNoticeImage);
  if (!notice_png) return std::unexpected(notice_png.error());

  GdkPixbuf* product = decode_png(*tray_png);
  if (!product) return std::unexpected(std::string("the built-in product icon cannot be read"));
  // Starts holding a value; the loop stops at the first look that cannot be drawn or written, and
  // its error is returned.
  std::expected<void, std::string> written;
  for (const Look& look : kLooks) {
    auto png = draw_look(product, look);
    if (!png) {
      written = std::unexpected(std::string("cannot draw the tray icon ") + look.name);
      break;
    }
    written = write_private_file(folder / (std::string(look.name) + ".png"), *png);
    if (!written) break;
  }
  // Freed whether the loop ended early or not.
  g_object_unref(product);
  if (!written) return std::unexpected(written.error());

  // The product icon goes last and only after all looks are written.
  TrayIconImages images{folder, folder / "quarvelin-vpn.png"};
  if (auto plain = write_private_file(images.product_icon, *notice_png); !plain) {
    return std::unexpected(plain.error());
  }
  return images;
}

}  // namespace qv
