#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The helper's fixed folder, opened and locked: while a RunFolder lives, no
// other helper run gets past lock_run_folder (flock on the folder's lock
// file, released when the process ends, however it ends).
struct RunFolder {
  int dir = -1;
  int lock = -1;
  RunFolder() = default;
  RunFolder(RunFolder&& other) noexcept;
  RunFolder& operator=(RunFolder&&) = delete;
  ~RunFolder();
};

// Makes the folder when missing (root's, 0755: the files in it say who may
// read them), refuses a folder that is a link, not a folder, or not root's,
// and waits for the lock. Without `create`, a missing folder gives an empty
// RunFolder (dir -1): nothing of ours is there to guard.
std::expected<RunFolder, std::string> lock_run_folder(bool create = true);

// Replaces the file `name` in the folder with `data`, mode `mode`: written
// to a new file first, then renamed over the name, so nothing at that name
// (a planted link, say) is written through and a reader sees the old or the
// new file whole. A write that fails (a full /run) leaves nothing behind.
std::expected<void, std::string> write_run_file(const RunFolder& folder, const char* name, std::string_view data,
                                                unsigned mode);

// The file `name` when it is there and a regular file (a link is not followed).
std::optional<std::string> read_run_file(const RunFolder& folder, const char* name);

// Removes the file `name`; a missing one is fine.
void remove_run_file(const RunFolder& folder, const char* name);

}  // namespace qv
