// Owner-only files and folders on Windows: the access lists they are made
// with, what the system reports for them afterwards, and what the reader
// refuses. The session file and the tunnel configuration go through the
// program's own writers.
//
// Wine keeps no access lists of its own: it derives one from the file's
// POSIX mode bits (user and SYSTEM from the owner's bits, Everyone from the
// others'), never reports a list as protected and never names a group. Under
// wine the read-back checks are therefore what that view can show.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "account/session_file.h"
#include "platform/known_folders.h"
#include "platform/private_file.h"
#include "platform/private_security.h"
#include "tunnel/windows_service/conf_file.h"
#include "tunnel/windows_service/contract.h"
#include "tunnel/windows_service/machine_paths.h"

namespace {

using qv::PrivateTo;

constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdministrators = "S-1-5-32-544";
// SIDs are compared in their string form. No entry of any kind, full or partial, may name one of
// these.
const std::set<std::string> kNeverAllowed = {"S-1-1-0" /* Everyone */, "S-1-5-32-545" /* Users */,
                                             "S-1-5-11" /* Authenticated Users */};

// Only wine's ntdll exports wine_get_version, so its presence tells the two environments apart.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Narrows each UTF-16 unit to a char; SID strings are ASCII, so nothing is lost. Gives "?" when
// the conversion fails.
std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out;
  for (const wchar_t* p = text; *p; ++p) out += static_cast<char>(*p);
  LocalFree(text);
  return out;
}

std::string user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buf[512];
  DWORD size = 0;
  // A 512-byte buffer holds the TOKEN_USER and the SID it points into; the SID is read from the
  // same buffer.
  GetTokenInformation(token, TokenUser, buf, sizeof buf, &size);
  CloseHandle(token);
  return sid_text(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid);
}

// An access list as this test reads it, without the code under test.
struct Access {
  bool is_protected = false;
  // Only allowed entries carrying every FILE_ALL_ACCESS bit land here.
  std::set<std::string> full;    // SIDs allowed everything a file has
  std::set<std::string> other;   // SIDs with any other entry (partial, denied, ...)
  // Masked to the inheritance bits, so a plain file's entries give the set {0}.
  std::set<BYTE> inherit_flags;  // the ACE flags seen
};

Access describe(PSECURITY_DESCRIPTOR sd) {
  Access a;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  a.is_protected = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted);
  // With no access list, or a null one, everyone has access. That is recorded in other so that any
  // check that other is empty fails.
  if (!present || acl == nullptr) {
    a.other.insert("no access list: everyone");
    return a;
  }
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(acl, i, &ace);
    const auto* header = static_cast<ACE_HEADER*>(ace);
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is read at SidStart through the allowed-entry layout for every entry type. A denied
    // entry or one with partial rights goes to other.
    const std::string sid = sid_text(const_cast<DWORD*>(&allowed->SidStart));
    a.inherit_flags.insert(header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE));
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE && (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) {
      a.full.insert(sid);
    } else {
      a.other.insert(sid);
    }
  }
  return a;
}

Access on_disk(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         nullptr, nullptr, &sd);
  EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS)) << path.string();
  // On failure the test is already marked failed, and the empty Access returned makes the later
  // comparisons fail too.
  if (rc != ERROR_SUCCESS) return {};
  Access a = describe(sd);
  LocalFree(sd);
  return a;
}

std::set<std::string> expected_readers(PrivateTo readers) {
  std::set<std::string> sids = {user_sid(), kSystem};
  // The owner and SYSTEM are always readers; Administrators join only for OwnerAndAdministrators.
  if (readers == PrivateTo::OwnerAndAdministrators) sids.insert(kAdministrators);
  return sids;
}

// What the system reports for a file or folder made private for `readers`.
void expect_private_on_disk(const std::filesystem::path& path, PrivateTo readers) {
  const Access a = on_disk(path);
  for (const std::string& sid : kNeverAllowed) {
    EXPECT_EQ(a.full.count(sid) + a.other.count(sid), 0u) << path.string() << " lets " << sid << " in";
  }
  EXPECT_TRUE(a.other.empty()) << path.string() << " has partial or other entries";
  // Wine derives its list from mode bits and names no group, so only the user and SYSTEM can be
  // checked there. Neither the protected bit nor Administrators is looked at under wine.
  if (under_wine()) {
    EXPECT_EQ(a.full, (std::set<std::string>{user_sid(), kSystem})) << path.string();
  } else {
    EXPECT_TRUE(a.is_protected) << path.string() << " inherits from its folder";
    EXPECT_EQ(a.full, expected_readers(readers)) << path.string();
  }
}

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    // The process id and tick count keep concurrent runs apart. remove_all with an error_code
    // keeps the destructor from throwing.
    path = std::filesystem::path(base) / (L"qv-private-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                          std::to_wstring(GetTickCount64()));
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A security descriptor that lets the user do anything and Everyone read:
// the kind of file or folder our writers must never leave behind.
struct OpenToEveryone {
  // sa points at sd, and sd's list points into acl_buf, all inside this object. It must therefore
  // outlive every use of sa and not be copied, since a copy would still point into the original.
  unsigned char acl_buf[512];
  SECURITY_DESCRIPTOR sd;
  SECURITY_ATTRIBUTES sa;
  OpenToEveryone() {
    auto* acl = reinterpret_cast<PACL>(acl_buf);
    InitializeAcl(acl, sizeof acl_buf, ACL_REVISION);
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char user[512];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    unsigned char everyone[SECURITY_MAX_SID_SIZE];
    size = sizeof everyone;
    CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    // Everyone gets read access only, so on disk it shows up in other rather than full. The list
    // is not protected, so it can also inherit.
    AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ, everyone);
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
    sa = {sizeof sa, &sd, FALSE};
  }
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrivateSecurity, DescriptorGrantsExactlyTheIntendedReaders) {
  struct Case {
    PrivateTo readers;
    qv::PrivateKind kind;
    BYTE inherit;
  };
  // A file's entries carry no inheritance flags. A folder's entries all carry object and container
  // inheritance, so what is made inside it starts with the same list.
  const Case cases[] = {
      {PrivateTo::Owner, qv::PrivateKind::File, 0},
      {PrivateTo::OwnerAndAdministrators, qv::PrivateKind::File, 0},
      // What is made inside a private folder starts out private too.
      {PrivateTo::Owner, qv::PrivateKind::Folder, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
      {PrivateTo::OwnerAndAdministrators, qv::PrivateKind::Folder, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
  };
  for (const Case& c : cases) {
    auto security = qv::private_security(c.readers, c.kind);
    ASSERT_TRUE(security) << security.error();
    const Access a = describe(&(*security)->descriptor);
    // The row index comes from pointer arithmetic over the array and labels each failure.
    const int row = static_cast<int>(&c - cases);
    EXPECT_TRUE(a.is_protected) << row;
    EXPECT_EQ(a.full, expected_readers(c.readers)) << row;
    EXPECT_TRUE(a.other.empty()) << row;
    EXPECT_EQ(a.inherit_flags, std::set<BYTE>{c.inherit}) << row;
    // The attributes point at the descriptor held in the same object, and the handle is not
    // inheritable.
    EXPECT_EQ((*security)->attributes.lpSecurityDescriptor, &(*security)->descriptor) << row;
    EXPECT_FALSE((*security)->attributes.bInheritHandle) << row;
    EXPECT_TRUE(qv::grants_exactly(&(*security)->descriptor, **security)) << row;
  }
  // The check refuses a list that grants more, or is not protected.
  OpenToEveryone open;
  auto owner_only = qv::private_security(PrivateTo::Owner, qv::PrivateKind::File);
  ASSERT_TRUE(owner_only);
  EXPECT_FALSE(qv::grants_exactly(&open.sd, **owner_only));
  auto with_admins = qv::private_security(PrivateTo::OwnerAndAdministrators, qv::PrivateKind::File);
  ASSERT_TRUE(with_admins);
  // A list that also admits Administrators is refused when only the owner is expected, so extra
  // readers fail the check as surely as Everyone does.
  EXPECT_FALSE(qv::grants_exactly(&(*with_admins)->descriptor, **owner_only));
  // Copying the absolute descriptor copies its pointer to the same access list, so clearing the
  // flag leaves the protected bit as the only difference.
  SECURITY_DESCRIPTOR unprotected = (*owner_only)->descriptor;
  SetSecurityDescriptorControl(&unprotected, SE_DACL_PROTECTED, 0);
  EXPECT_FALSE(qv::grants_exactly(&unprotected, **owner_only));
}

TEST(PrivateFile, WrittenFilesAndFoldersAreOursAlone) {
  TempFolder temp;
  struct Case {
    std::filesystem::path path;
    PrivateTo readers;
  };
  const Case cases[] = {
      {temp.path / L"plain.json", PrivateTo::Owner},
      {temp.path / L"conf.conf", PrivateTo::OwnerAndAdministrators},
      // The path reaches the system as UTF-16, not through the ANSI code page.
      {temp.path / L"\u00fcnic\u00f6de \u20ac.json", PrivateTo::Owner},
  };
  for (const Case& c : cases) {
    auto written = qv::write_private_file(c.path, "secret", c.readers);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_all(c.path), "secret");
    expect_private_on_disk(c.path, c.readers);
  }
  const auto nested = temp.path / L"a" / L"b" / L"c";
  auto made = qv::create_private_dirs(nested);
  ASSERT_TRUE(made) << made.error();
  // Each folder made on the way to c is private too, not only the last one.
  for (const auto& folder : {temp.path / L"a", temp.path / L"a" / L"b", nested}) {
    expect_private_on_disk(folder, PrivateTo::Owner);
  }
}

TEST(PrivateFile, OpenOldFilesAndFoldersAreTightened) {
  TempFolder temp;
  OpenToEveryone open;
  // The fixture itself: the system does report Everyone on these.
  const auto file = temp.path / L"session.json";
  const auto folder = temp.path / L"folder";
  const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, &open.sa, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  WriteFile(h, "old", 3, &done, nullptr);
  CloseHandle(h);
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), &open.sa));
  // Everyone holds read only, so its one entry is counted across full and other together.
  ASSERT_EQ(on_disk(file).full.count("S-1-1-0") + on_disk(file).other.count("S-1-1-0"), 1u);
  ASSERT_EQ(on_disk(folder).full.count("S-1-1-0") + on_disk(folder).other.count("S-1-1-0"), 1u);

  // Called with no readers argument, the writer is expected to give owner-only access. An existing
  // open file is tightened, and an existing open folder is tightened by create_private_dirs.
  auto written = qv::write_private_file(file, "new");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_all(file), "new");
  expect_private_on_disk(file, PrivateTo::Owner);
  auto made = qv::create_private_dirs(folder);
  ASSERT_TRUE(made) << made.error();
  expect_private_on_disk(folder, PrivateTo::Owner);
}

TEST(PrivateFile, ReplacingLeavesNoTemporaryFileAndFailureLeavesTheOldFile) {
  TempFolder temp;
  const auto file = temp.path / L"f.json";
  // The longer and then the empty text each replace the whole content; nothing from an earlier
  // write remains.
  for (const char* text : {"first", "second, longer", ""}) {
    auto written = qv::write_private_file(file, text);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_all(file), text);
  }
  size_t entries = 0;
  // Exactly one entry is left in the folder, so no temporary sibling survives a replace.
  for (const auto& e : std::filesystem::directory_iterator(temp.path)) {
    ++entries;
    EXPECT_EQ(e.path().filename(), file.filename());
  }
  EXPECT_EQ(entries, 1u);
  // A folder cannot be replaced by a file: the write fails, the folder stays.
  const auto folder = temp.path / L"taken";
  std::filesystem::create_directory(folder);
  auto refused = qv::write_private_file(folder, "x");
  EXPECT_FALSE(refused);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // A missing parent folder is not created by the writer, and the failure comes with a non-empty
  // error text.
  auto missing_folder = qv::write_private_file(temp.path / L"no" / L"f.json", "x");
  ASSERT_FALSE(missing_folder);
  EXPECT_FALSE(missing_folder.error().empty());
}

TEST(PrivateFile, ReaderTakesRegularFilesOnly) {
  TempFolder temp;
  const auto file = temp.path / L"ok.json";
  ASSERT_TRUE(qv::write_private_file(file, std::string(100, 'x')));
  const auto folder = temp.path / L"dir";
  std::filesystem::create_directory(folder);
  struct Case {
    std::filesystem::path path;
    size_t max;
    std::string error;  // empty: reads the file
  };
  // The size limit is inclusive: 100 bytes read with max 100 and fail with 99. Folders and the NUL
  // device, by its device path or its bare name, are refused as not regular files.
  const Case cases[] = {
      {file, 100, ""},
      {file, 99, "file too large"},
      {folder, 100, "not a regular file"},
      {L"\\\\.\\NUL", 100, "not a regular file"},
      {L"NUL", 100, "not a regular file"},
  };
  for (const Case& c : cases) {
    auto r = qv::read_private_file(c.path, c.max);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.path.string() << ": " << r.error();
      EXPECT_EQ(*r, std::string(100, 'x'));
    } else {
      ASSERT_FALSE(r) << c.path.string();
      EXPECT_EQ(r.error(), c.error) << c.path.string();
    }
  }
  auto missing = qv::read_private_file(temp.path / L"none.json", 100);
  ASSERT_FALSE(missing);
  // A missing file gives an error text that holds at least one character other than a space.
  EXPECT_NE(missing.error().find_first_not_of(' '), std::string::npos);
}

TEST(PrivateFile, SessionFileThroughTheRealWriter) {
  // This writes to the real roaming app-data folder of the account running the tests and clears
  // the session at the end. The file's folder must come out owner-only as well as the file.
  qv::save_session("https://api.example", "user", "token-secret");
  auto path = qv::session_path();
  ASSERT_TRUE(path) << path.error();
  auto roaming = qv::roaming_app_data_dir();
  ASSERT_TRUE(roaming);
  EXPECT_EQ(path->parent_path(), *roaming / "quarvelin-vpn");
  auto loaded = qv::load_session();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->token, "token-secret");
  expect_private_on_disk(*path, PrivateTo::Owner);
  expect_private_on_disk(path->parent_path(), PrivateTo::Owner);
  qv::clear_session();
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST(PrivateFile, TunnelConfigurationThroughTheRealWriter) {
  TempFolder temp;
  const auto conf = temp.path / L"ProgramData" / L"quarvelin-vpn" / L"quarvelin-vpn.conf";
  std::string conf_utf8;
  for (wchar_t w : conf.native()) conf_utf8 += static_cast<char>(w);  // ASCII here
  // The conf folder is made under the temp folder, and both it and the file must allow the owner
  // and Administrators.
  qv::create_conf_folder(conf_utf8);
  auto written = qv::write_conf_file(conf_utf8, "[Interface]\nPrivateKey = k\n");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_all(conf), "[Interface]\nPrivateKey = k\n");
  expect_private_on_disk(conf, PrivateTo::OwnerAndAdministrators);
  expect_private_on_disk(conf.parent_path(), PrivateTo::OwnerAndAdministrators);
}

TEST(MachinePaths, ConfigurationUnderProgramDataAndKnownFolders) {
  struct Case {
    const char* what;
    std::expected<std::filesystem::path, std::string> (*ours)();
    REFKNOWNFOLDERID id;
  };
  // Each folder must equal the shell's known-folder path exactly, and both the default and the
  // current conf path must equal ProgramData plus the fixed suffix.
  const Case cases[] = {
      {"roaming", &qv::roaming_app_data_dir, FOLDERID_RoamingAppData},
      {"local", &qv::local_app_data_dir, FOLDERID_LocalAppData},
  };
  for (const Case& c : cases) {
    wchar_t* known = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(c.id, 0, nullptr, &known)));
    const std::filesystem::path expected(known);
    CoTaskMemFree(known);
    auto ours = c.ours();
    ASSERT_TRUE(ours) << c.what;
    EXPECT_EQ(*ours, expected) << c.what;
  }
  wchar_t* program_data = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &program_data)));
  std::string expected;
  for (const wchar_t* p = program_data; *p; ++p) expected += static_cast<char>(*p);  // ASCII here
  CoTaskMemFree(program_data);
  expected += "\\quarvelin-vpn\\quarvelin-vpn.conf";
  EXPECT_EQ(qv::default_tunnel_conf_path(), expected);
  EXPECT_EQ(qv::tunnel_conf_path(), expected);
}

TEST(MachinePaths, WireGuardPresenceIsTheFilesMetadata) {
  TempFolder temp;
  const auto program = temp.path / L"wireguard.exe";
  std::string program_utf8;
  for (wchar_t w : program.native()) program_utf8 += static_cast<char>(w);  // ASCII here
  // Presence follows the file alone: an empty file counts, a missing one does not, and neither
  // does a path beneath a file.
  EXPECT_FALSE(qv::program_file_present(program_utf8));
  std::ofstream(program) << "";
  EXPECT_TRUE(qv::program_file_present(program_utf8));
  EXPECT_FALSE(qv::program_file_present(program_utf8 + "\\nothing"));
}

}  // namespace
