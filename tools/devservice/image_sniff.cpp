/*
 * Tells PNG from JPEG by the leading bytes of a buffer; any other or too-short buffer gives no
 * result.
 */
#include "image_sniff.hpp"

std::optional<ImageKind> sniff_image(std::string_view bytes) {
    static constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);
    static constexpr std::string_view jpeg_start("\xff\xd8\xff", 3);
    if (bytes.starts_with(png_signature)) return ImageKind{"png", "image/png"};
    if (bytes.starts_with(jpeg_start)) return ImageKind{"jpg", "image/jpeg"};
    return std::nullopt;
}
