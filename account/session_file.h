#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct SavedSession {
  std::string base;
  std::string username;
  std::string token;
};

// Our folder inside the roaming configuration folder, created owner-only
// when it is missing.
std::expected<std::filesystem::path, std::string> private_app_folder();

// Full path of session.json inside our folder of the roaming configuration
// folder; creates that folder (owner-only) when it is missing.
std::expected<std::filesystem::path, std::string> session_path();

// The saved session, or nothing when there is no usable file. Never fails.
std::optional<SavedSession> load_session();

// Writes the session file (owner-only). Failures are dropped: the sign-in
// itself has already happened and simply won't survive a restart.
void save_session(const std::string& base, const std::string& username, const std::string& token);

// Deletes the session file; every failure, a missing file included, is ignored.
void clear_session();

// The exact bytes written: compact JSON, keys in byte order, raw UTF-8.
std::string session_file_text(const SavedSession& s);

// Reads the accepted forms; anything else is no session.
std::optional<SavedSession> parse_session_text(std::string_view bytes);

}  // namespace qv
