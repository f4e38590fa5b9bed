/*
 * Builds the start configuration: a content policy naming the API base, flag host and geolocation
 * endpoint, with its error returned unchanged, plus a data folder under local app data when one is
 * found.
 */
#include "app/app_config.h"

#include "account/geo.h"
#include "app/app_identity.h"
#include "app/content_policy.h"
#include "platform/known_folders.h"

namespace qv {

std::expected<AppConfig, std::string> build_app_config(std::string_view api_base) {
  auto policy = content_policy(api_base, kFlagImageHost, geo_endpoint());
  if (!policy) return std::unexpected(policy.error());
  AppConfig config{.content_policy = std::move(*policy), .data_dir = std::nullopt};
  if (const auto local = local_app_data_dir()) config.data_dir = *local / kAppIdentifier;
  return config;
}

}  // namespace qv
