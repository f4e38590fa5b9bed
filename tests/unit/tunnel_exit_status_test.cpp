/*
 * Checks that exit_status_text prints exit codes up to 0x7fffffff in decimal, and codes with the
 * top bit set in lowercase hex with a 0x prefix.
 */
#include <gtest/gtest.h>

#include "tunnel/exit_status.h"

TEST(ExitStatus, DecimalUnlessTheTopBitIsSet) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {1, "exit code: 1"},
      {1223, "exit code: 1223"},
      {0x7fffffffu, "exit code: 2147483647"},
      {0x80000000u, "exit code: 0x80000000"},
      {0xc000013au, "exit code: 0xc000013a"},
      {0xffffffffu, "exit code: 0xffffffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::exit_status_text(c.code), c.text);
}
