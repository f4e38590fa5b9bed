#include "platform/private_file.h"

#include <windows.h>
#include <aclapi.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cwchar>

#include "platform/private_security.h"
#include "platform/utf8_path.h"
#include "platform/windows_text.h"

namespace qv {
namespace {

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

std::string last_error_text() { return system_message(GetLastError()); }

// A name beside `path` nobody else picks: our process id and a count.
std::wstring temp_name(const std::filesystem::path& path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  wchar_t suffix[64];
  std::swprintf(suffix, 64, L".new-%lx-%x-%x", GetCurrentProcessId(), counter.fetch_add(1), attempt);
  return path.native() + suffix;
}

std::expected<void, std::string> write_whole(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return std::unexpected(last_error_text());
    data.remove_prefix(written);
  }
  if (!FlushFileBuffers(file)) return std::unexpected(last_error_text());
  return {};
}

}  // namespace

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const unsigned chunk = data.size() > 0x10000000 ? 0x10000000u : static_cast<unsigned>(data.size());
    const int n = ::_write(fd, data.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view data,
                                                    PrivateTo readers) {
  auto security = private_security(readers, PrivateKind::File);
  if (!security) return std::unexpected(security.error());
  // The new file is made with its access list, never with the folder's
  // defaults first; CREATE_NEW never opens what is already there.
  std::wstring temp;
  Handle file;
  for (unsigned attempt = 0; file.h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = temp_name(path, attempt);
    file.h = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, &(*security)->attributes, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 16)) {
      return std::unexpected(last_error_text());
    }
  }
  auto written = write_whole(file.h, data);
  CloseHandle(file.h);
  file.h = INVALID_HANDLE_VALUE;
  // The rename replaces whatever has the name (a link itself, never its
  // target), and the file keeps its own access list as it moves.
  if (written && !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = std::unexpected(last_error_text());
  }
  if (!written) DeleteFileW(temp.c_str());
  return written;
}

std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path, size_t max_bytes) {
  // A link or junction is opened as itself and then refused. Others may
  // replace or delete the file while we read it: our own writer does.
  Handle file;
  file.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file.h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
  if (GetFileType(file.h) != FILE_TYPE_DISK) return std::unexpected(std::string("not a regular file"));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.h, &info)) return std::unexpected(last_error_text());
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
    return std::unexpected(std::string("not a regular file"));
  }
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return std::unexpected(std::string("file too large"));
  std::string data;
  char buf[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.h, buf, sizeof buf, &got, nullptr)) return std::unexpected(last_error_text());
    if (got == 0) break;
    data.append(buf, got);
    // The size can change under us; the bound holds all the same.
    if (data.size() > max_bytes) return std::unexpected(std::string("file too large"));
  }
  return data;
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir, PrivateTo readers) {
  auto security = private_security(readers, PrivateKind::Folder);
  if (!security) return std::unexpected(security.error());
  // The drive or share itself is never made, only what lies below it.
  std::filesystem::path partial = dir.root_path();
  for (const auto& part : dir.relative_path()) {
    partial /= part;
    if (GetFileAttributesW(partial.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (!CreateDirectoryW(partial.c_str(), &(*security)->attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::unexpected(last_error_text());
    }
  }
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error_text());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(system_message(ERROR_DIRECTORY));

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                         nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return std::unexpected(system_message(rc));
  struct Freer {
    PSECURITY_DESCRIPTOR d;
    ~Freer() { LocalFree(d); }
  } freer{descriptor};
  // Ours is what this user, or the owner this user's programs give what they
  // create (Administrators when elevated), owns.
  const auto user = process_user_sid();
  const auto default_owner = process_owner_sid();
  const bool ours = owner != nullptr && ((!user.empty() && EqualSid(owner, const_cast<unsigned char*>(user.data()))) ||
                                         (!default_owner.empty() &&
                                          EqualSid(owner, const_cast<unsigned char*>(default_owner.data()))));
  if (!ours) return std::unexpected(path_to_utf8(dir) + " belongs to another user");
  if (grants_exactly(descriptor, **security)) return {};
  // A folder of ours that others may open: only our entries, nothing from
  // above. Set on the folder alone: what we keep inside has lists of its own.
  if (!SetFileSecurityW(dir.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        &(*security)->descriptor)) {
    return std::unexpected(last_error_text());
  }
  return {};
}

}  // namespace qv
