#pragma once
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// One file carried inside the executable, generated at build time by qv-embed.
struct EmbeddedAsset {
  const char* path;            // key from the page's root, e.g. "/index.html"
  const unsigned char* data;   // stored bytes
  std::size_t size;            // stored size
  std::size_t plain_size;      // size once decompressed
  bool compressed;             // Brotli, or stored as is
};

// The page: "/index.html", "/app.js", "/styles.css".
std::span<const EmbeddedAsset> page_assets();
// The product icon as PNG images, keyed "/16.png" ... "/256.png".
std::span<const EmbeddedAsset> icon_images();

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The asset's plain bytes (decompressed when stored with Brotli).
std::expected<std::string, std::string> asset_bytes(const EmbeddedAsset& asset);

// The plain bytes of an asset stored with Brotli. The Linux tree decodes
// them; MinGW has no Brotli decoder here, so the Windows tree stores its
// assets as they are and refuses a compressed one.
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

// "text/html", "text/javascript" or "text/css" by the path's extension, each
// declared UTF-8; anything else is served as bytes.
std::string content_type_for(std::string_view path);

}  // namespace qv
