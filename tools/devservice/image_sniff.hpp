#pragma once
// Recognises the two picture formats accepted as avatars by their first bytes.
#include <optional>
#include <string_view>

struct ImageKind {
    std::string_view extension;     // "png" or "jpg"
    std::string_view content_type;  // "image/png" or "image/jpeg"
};

std::optional<ImageKind> sniff_image(std::string_view bytes);
