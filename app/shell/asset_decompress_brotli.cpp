/*
 * Decodes an asset stored with Brotli into a buffer sized in advance to its recorded plain size,
 * and fails with the asset's path otherwise.
 */
#include <brotli/decode.h>

#include "app/shell/embedded_assets.h"

namespace qv {

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.plain_size, '\0');
  size_t size = out.size();
  const auto rc = BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  // A shorter output also fails, so a cut-off stream is never handed back as the asset.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) {
    return std::unexpected(std::string("cannot decompress ") + asset.path);
  }
  return out;
}

}  // namespace qv
