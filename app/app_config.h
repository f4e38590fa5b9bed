#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// What the window shell is started with, beyond the fixed identity and window
// values of app_identity.h. Built once, before the window exists.
struct AppConfig {
  std::string content_policy;                      // for the HTML page's response
  std::optional<std::filesystem::path> data_dir;   // web view data; none: the web view's default
};

// `api_base` is the service address compiled into the page; the policy names
// it together with the flag host and the geolocation endpoint. An address
// that has no usable origin is an error: the program must not start with a
// policy that does not match what it talks to.
std::expected<AppConfig, std::string> build_app_config(std::string_view api_base);

}  // namespace qv
