#include "tunnel/wg_quick/silent_authorisation.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/unicode_space.h"
#include "platform/utf8.h"
#include "tunnel/exit_status.h"
#include "tunnel/process.h"

namespace qv {
namespace {

// pkcheck's answers besides 0 (authorised).
constexpr std::uint32_t kNotAuthorised = 1;
constexpr std::uint32_t kNeedsInteraction = 2;

// "pid,start-time,uid", the form of --process that names this very process
// and no later one that reuses its number.
std::string this_process() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The start time is the 22nd field; the 2nd, the name, may hold blanks and
  // parentheses, so counting starts after its closing one (field 3).
  std::string start;
  if (const size_t close = stat.rfind(')'); close != std::string::npos) {
    std::istringstream rest(stat.substr(close + 1));
    for (int field = 3; field <= 22 && rest >> start; ++field) {
    }
  }
  return std::to_string(::getpid()) + "," + start + "," + std::to_string(::getuid());
}

}  // namespace

std::expected<void, std::string> authorised_without_prompt() {
  auto run = run_process("pkcheck", {"--action-id", kHelperPolkitAction, "--process", this_process()});
  if (!run) return std::unexpected("cannot ask polkit without a prompt (pkcheck: " + run.error() + ")");
  switch (run->exit_code) {
    case 0: return {};
    case kNotAuthorised: return std::unexpected(std::string("polkit does not allow it"));
    case kNeedsInteraction:
      return std::unexpected(std::string("polkit would ask for a password, and the clean-up never asks"));
    default: {
      std::string why(trim_unicode_space(utf8_lossy(run->err)));
      if (why.empty()) why = exit_status_text(run->exit_code);
      return std::unexpected("cannot ask polkit without a prompt (pkcheck: " + why + ")");
    }
  }
}

}  // namespace qv
