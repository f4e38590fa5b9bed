#pragma once
#include <string>

namespace qv {

// Where the tunnel configuration goes unless the test driver says otherwise:
// quarvelin-vpn\quarvelin-vpn.conf in the machine's program data folder
// (C:\ProgramData on a usual Windows; that literal path on other systems,
// where the driver is only ever tested with a path of its own).
std::string default_tunnel_conf_path();

// Whether the metadata of the file at `path` can be read (a folder counts
// too); the file is never opened.
bool program_file_present(const std::string& path);

}  // namespace qv
