#include "app/shell/embedded_assets.h"

namespace qv {

// MinGW has no Brotli decoder here: this tree embeds its page as it is.
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  return std::unexpected(std::string(asset.path) + " is stored compressed, which this build cannot read");
}

}  // namespace qv
