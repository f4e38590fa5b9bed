#include "platform/private_security.h"

#include <algorithm>

#include "platform/windows_text.h"

namespace qv {
namespace {

std::vector<unsigned char> token_sid(TOKEN_INFORMATION_CLASS what) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  const bool got = size > 0 && GetTokenInformation(token, what, info.data(), size, &size);
  CloseHandle(token);
  if (!got) return {};
  // TOKEN_USER and TOKEN_OWNER both start with the SID's address.
  PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
  if (sid == nullptr || !IsValidSid(sid)) return {};
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return {bytes, bytes + GetLengthSid(sid)};
}

std::vector<unsigned char> well_known_sid(WELL_KNOWN_SID_TYPE type) {
  std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

bool same_sid(const void* a, const std::vector<unsigned char>& b) {
  return !b.empty() && EqualSid(const_cast<void*>(a), const_cast<unsigned char*>(b.data()));
}

}  // namespace

std::vector<unsigned char> process_user_sid() { return token_sid(TokenUser); }
std::vector<unsigned char> process_owner_sid() { return token_sid(TokenOwner); }

std::expected<std::unique_ptr<PrivateSecurity>, std::string> private_security(PrivateTo readers, PrivateKind kind) {
  auto security = std::make_unique<PrivateSecurity>();
  security->sids.push_back(process_user_sid());
  security->sids.push_back(well_known_sid(WinLocalSystemSid));
  if (readers == PrivateTo::OwnerAndAdministrators) {
    security->sids.push_back(well_known_sid(WinBuiltinAdministratorsSid));
  }
  DWORD size = sizeof(ACL);
  for (const auto& sid : security->sids) {
    if (sid.empty()) return std::unexpected(system_message(GetLastError()));
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(sid.size());
  }
  size = (size + 3) & ~3u;  // an access list's size is a whole number of DWORDs
  security->acl.resize(size);
  auto* acl = reinterpret_cast<PACL>(security->acl.data());
  if (!InitializeAcl(acl, size, ACL_REVISION)) return std::unexpected(system_message(GetLastError()));
  const DWORD inherit = kind == PrivateKind::Folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  for (auto& sid : security->sids) {
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid.data())) {
      return std::unexpected(system_message(GetLastError()));
    }
  }
  SECURITY_DESCRIPTOR* sd = &security->descriptor;
  if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) || !SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return std::unexpected(system_message(GetLastError()));
  }
  security->attributes = {sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
  return security;
}

bool grants_exactly(PSECURITY_DESCRIPTOR descriptor, const PrivateSecurity& wanted) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision) || !(control & SE_DACL_PROTECTED)) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || acl == nullptr) return false;
  if (acl->AceCount != wanted.sids.size()) return false;
  std::vector<bool> seen(wanted.sids.size(), false);
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & FILE_ALL_ACCESS) != FILE_ALL_ACCESS) return false;
    const auto match = std::find_if(wanted.sids.begin(), wanted.sids.end(),
                                    [&](const auto& sid) { return same_sid(&allowed->SidStart, sid); });
    if (match == wanted.sids.end()) return false;
    seen[static_cast<size_t>(match - wanted.sids.begin())] = true;
  }
  return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

}  // namespace qv
