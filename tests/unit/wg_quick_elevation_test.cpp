/*
 * Checks helper_through_pkexec. Under HelperElevation::Auto the helper goes through pkexec for
 * every effective user except root (uid 0), while Pkexec and Direct fix the choice whatever the
 * user.
 */
#include <gtest/gtest.h>

#include "tunnel/wg_quick/helper_runs.h"

namespace qv {
namespace {

TEST(HelperElevation, PkexecForEveryoneButRootUnlessTheRuleIsPinned) {
  struct Case {
    HelperElevation how;
    uid_t euid;
    bool through_pkexec;
  };
  const Case cases[] = {
      {HelperElevation::Auto, 0, false},      {HelperElevation::Auto, 1000, true},
      {HelperElevation::Auto, 65534, true},   {HelperElevation::Pkexec, 0, true},
      {HelperElevation::Pkexec, 1000, true},  {HelperElevation::Direct, 0, false},
      {HelperElevation::Direct, 1000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(helper_through_pkexec(c.how, c.euid), c.through_pkexec)
        << "rule " << static_cast<int>(c.how) << ", effective user " << c.euid;
  }
}

}  // namespace
}  // namespace qv
