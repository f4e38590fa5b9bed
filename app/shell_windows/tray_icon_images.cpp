/*
 * Draws the tray icon for one look. It loads the program's icon resource at the small-icon size
 * for a DPI and reads its pixels into a top-down 32-bit buffer. It may grey the picture, then
 * paints a ring and a coloured disc toward the bottom-right corner and builds a new icon from the
 * buffer. read_icon, grey, disc and icon_of share only the Pixels buffer, which make_tray_icon
 * passes along in that order; any failure gives null.
 */
#include "app/shell_windows/tray_icon_images.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/app_identity.h"

namespace qv {
namespace {

constexpr int kProductIcon = 32512;

struct Colour {
  std::uint8_t r, g, b;
};
// The page's own signal colours.
constexpr Colour kGreen{0x2C, 0xFF, 0xCC};
constexpr Colour kWhite{0xFF, 0xFF, 0xFF};
constexpr Colour kRed{0xF7, 0x60, 0x7B};
// Ringing the mark in the page background colour sets it apart from the product picture
// underneath.
constexpr Colour kRing{kPageBackgroundRed, kPageBackgroundGreen, kPageBackgroundBlue};

// Top-down BGRA pixels with straight alpha, as icons keep them.
struct Pixels {
  int size = 0;
  std::vector<std::uint8_t> bgra;
};

bool read_icon(HICON icon, int size, Pixels& out) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return false;
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  // A negative height asks for rows top-down, matching Pixels. GetIconInfo hands back bitmaps the
  // caller must delete, hence the deletes below.
  format.bmiHeader.biHeight = -size;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  out.size = size;
  out.bgra.assign(static_cast<size_t>(size) * size * 4, 0);
  HDC screen = GetDC(nullptr);
  const int rows = info.hbmColor ? GetDIBits(screen, info.hbmColor, 0, size, out.bgra.data(), &format, DIB_RGB_COLORS) : 0;
  ReleaseDC(nullptr, screen);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  // Succeeds only when all `size` rows were copied. An icon with no colour bitmap yields 0 rows
  // and fails.
  return rows == size;
}

void grey(Pixels& p) {
  for (size_t i = 0; i + 3 < p.bgra.size(); i += 4) {
    // BT.601 luma weights applied to the B, G and R bytes; alpha is left as it is.
    const auto luma = static_cast<std::uint8_t>(0.114 * p.bgra[i] + 0.587 * p.bgra[i + 1] + 0.299 * p.bgra[i + 2]);
    p.bgra[i] = p.bgra[i + 1] = p.bgra[i + 2] = luma;
  }
}

// A filled disc of `radius` around (`centre`, `centre`), its edge smoothed
// over one pixel, laid over the pixels.
void disc(Pixels& p, double centre, double radius, Colour colour) {
  for (int y = 0; y < p.size; ++y) {
    for (int x = 0; x < p.size; ++x) {
      const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
      // Coverage of the pixel centre. Example: with radius 3, a centre at distance 3 gets 0.5, one
      // at 2.5 gets 1, and one at 3.5 gets 0.
      const double a = std::clamp(radius - d + 0.5, 0.0, 1.0);
      if (a <= 0) continue;
      std::uint8_t* px = &p.bgra[(static_cast<size_t>(y) * p.size + x) * 4];
      const double under = px[3] / 255.0;
      // Source-over compositing with straight alpha: the colours are weighted by their alphas,
      // then divided by the result alpha. Example: a = 0.5 over a transparent pixel gives alpha
      // 0.5 and exactly the disc's colour. alpha is at least a, which is above 0, so the division
      // is defined.
      const double alpha = a + under * (1 - a);
      const auto mix = [&](std::uint8_t below, std::uint8_t above) {
        return static_cast<std::uint8_t>(std::lround((above * a + below * under * (1 - a)) / alpha));
      };
      px[0] = mix(px[0], colour.b);
      px[1] = mix(px[1], colour.g);
      px[2] = mix(px[2], colour.r);
      px[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
}

HICON icon_of(const Pixels& p) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = p.size;
  header.bV5Height = -p.size;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  // The masks place the bytes in B, G, R, A order, the same as Pixels. The 32-bit colour bitmap
  // then carries its own transparency.
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) return nullptr;
  std::copy(p.bgra.begin(), p.bgra.end(), static_cast<std::uint8_t*>(bits));
  HBITMAP mask = CreateBitmap(p.size, p.size, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted here.
  DeleteObject(mask);
  DeleteObject(colour);
  return icon;
}

}  // namespace

HICON make_tray_icon(HINSTANCE instance, TrayIconLook look, UINT dpi) {
  const int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  HICON product = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProductIcon), IMAGE_ICON, size, size, 0));
  if (!product) return nullptr;
  Pixels pixels;
  const bool read = read_icon(product, size, pixels);
  DestroyIcon(product);
  if (!read) return nullptr;

  // Protected gives green, Connecting gives white, and every other look gives red; only
  // Unprotected is also greyed.
  const Colour mark = look == TrayIconLook::Protected ? kGreen : look == TrayIconLook::Connecting ? kWhite : kRed;
  if (look == TrayIconLook::Unprotected) grey(pixels);
  const double radius = size * 0.17;
  const double ring = std::max(1.0, size * 0.06);
  // Example at 16 pixels: radius 2.72, ring max(1, 0.96) = 1, centre 12.28, so the outer disc
  // reaches 16.0. At 32 pixels: 5.44, 1.92, centre 24.64, reaching 32.0. Either way the ring
  // touches the right and bottom edges.
  const double centre = size - radius - ring;
  disc(pixels, centre, radius + ring, kRing);
  disc(pixels, centre, radius, mark);
  return icon_of(pixels);
}

}  // namespace qv
