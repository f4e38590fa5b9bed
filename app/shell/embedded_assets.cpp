/*
 * Finds embedded files by exact path with a linear scan and returns their plain bytes, copied when
 * stored as is and decoded when stored with Brotli. It also maps a path's extension to a content
 * type.
 */
#include "app/shell/embedded_assets.h"

namespace qv {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  for (const EmbeddedAsset& a : table) {
    // Exact, case-sensitive match; with no match the result is null, which callers must check.
    if (path == a.path) return &a;
  }
  return nullptr;
}

std::expected<std::string, std::string> asset_bytes(const EmbeddedAsset& asset) {
  if (!asset.compressed) return std::string(reinterpret_cast<const char*>(asset.data), asset.size);
  return decompress_asset(asset);
}

std::string content_type_for(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  // A PNG takes no charset; any other extension, or none, is served as octet-stream.
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace qv
