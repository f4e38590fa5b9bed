#include "account/session_file.h"

#include <nlohmann/json.hpp>

#include "platform/bounded_json.h"
#include "platform/known_folders.h"
#include "platform/log.h"
#include "platform/private_file.h"
#include "platform/utf8.h"

namespace qv {
namespace {

constexpr const char* kFolderName = "quarvelin-vpn";
constexpr const char* kFileName = "session.json";
// A session is a URL, a name and a token: a few hundred bytes.
constexpr size_t kMaxSessionBytes = 64 * 1024;

}  // namespace

std::expected<std::filesystem::path, std::string> private_app_folder() {
  auto root = roaming_app_data_dir();
  if (!root) return std::unexpected(root.error());
  const auto folder = *root / kFolderName;
  // The folder holds a bearer token: owner-only.
  if (auto made = create_private_dirs(folder); !made) return std::unexpected(made.error());
  return folder;
}

std::expected<std::filesystem::path, std::string> session_path() {
  auto folder = private_app_folder();
  if (!folder) return std::unexpected(folder.error());
  return *folder / kFileName;
}

std::string session_file_text(const SavedSession& s) {
  // nlohmann's object keeps keys in byte order: base, token, username.
  nlohmann::json j = {{"base", s.base}, {"username", s.username}, {"token", s.token}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<SavedSession> parse_session_text(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  // The JSON reader would skip a byte-order mark; the file format has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  nlohmann::json j = parse_outside_json(bytes);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  SavedSession s;
  for (auto [key, out] : {std::pair{"base", &s.base}, {"username", &s.username}, {"token", &s.token}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  return s;
}

std::optional<SavedSession> load_session() {
  auto path = session_path();
  if (!path) return std::nullopt;
  auto text = read_private_file(*path, kMaxSessionBytes);
  if (!text) return std::nullopt;
  return parse_session_text(*text);
}

void save_session(const std::string& base, const std::string& username, const std::string& token) {
  auto path = session_path();
  if (!path) {
    log_line("save_session: session not saved: " + path.error());
    return;
  }
  const std::string text = session_file_text({base, username, token});
  // A failed write only costs the restore; the old file, if any, stays whole.
  if (auto written = write_private_file(*path, text); !written) {
    log_line("save_session: session not saved: " + written.error());
  }
}

void clear_session() {
  auto path = session_path();
  if (!path) return;
  std::error_code ec;
  std::filesystem::remove(*path, ec);
}

}  // namespace qv
