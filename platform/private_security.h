#pragma once
// The access list of our private files and folders on Windows. For the
// *_windows.cpp files only.
#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/private_file.h"

namespace qv {

// A security descriptor to create a file or folder with: a protected access
// list (nothing inherited from the folder above) that lets the current user
// and SYSTEM (and Administrators, when asked) do anything, and nobody else
// anything. A folder's entries pass on to what is created inside it.
struct PrivateSecurity {
  std::vector<std::vector<unsigned char>> sids;  // who may open it, in list order
  std::vector<unsigned char> acl;                // the access list itself
  SECURITY_DESCRIPTOR descriptor{};              // points at `acl`
  SECURITY_ATTRIBUTES attributes{};              // points at `descriptor`, not inheritable
};

enum class PrivateKind { File, Folder };

// Built for the user this process runs as. Stays where it was made, as the
// descriptor points into it. The error is the system's text.
std::expected<std::unique_ptr<PrivateSecurity>, std::string> private_security(PrivateTo readers, PrivateKind kind);

// Whether a security descriptor read back from a file or folder is protected
// and grants exactly what `wanted` grants: the same people, full access
// each, nothing else.
bool grants_exactly(PSECURITY_DESCRIPTOR descriptor, const PrivateSecurity& wanted);

// The user this process runs as, and the owner it gives what it creates
// (the Administrators group for an elevated administrator); empty when the
// token cannot be read.
std::vector<unsigned char> process_user_sid();
std::vector<unsigned char> process_owner_sid();

}  // namespace qv
