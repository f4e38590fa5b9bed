#pragma once
#include <cstdint>
#include <string>

namespace qv {

// "exit code: 5"; a code with its top bit set (an NTSTATUS or HRESULT) reads
// in hexadecimal: "exit code: 0xc0000005".
std::string exit_status_text(std::uint32_t code);

}  // namespace qv
