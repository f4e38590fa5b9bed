#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tunnel/process.h"

namespace {

using qv::run_process;

TEST(RunProcess, ArgumentsTravelSeparatelyAndUnchanged) {
  auto r = run_process("sh", {"-c", "printf '[%s]\\n' \"$@\"", "sh", "a b", "", "q\"u'o\\te", "*", "$HOME"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0u);
  EXPECT_EQ(r->out, "[a b]\n[]\n[q\"u'o\\te]\n[*]\n[$HOME]\n");
  EXPECT_EQ(r->err, "");
}

TEST(RunProcess, ExitCodesAndSeparateStreams) {
  struct Case {
    std::string script;
    std::uint32_t code;
    std::string out, err;
  };
  const Case cases[] = {
      {"echo out; echo err >&2; exit 7", 7, "out\n", "err\n"},
      {"exit 0", 0, "", ""},
      {"printf x; kill -9 $$", 128 + 9, "x", ""},
      // Standard input is empty and closed for writing: cat ends at once.
      {"cat; echo done", 0, "done\n", ""},
  };
  for (const Case& c : cases) {
    auto r = run_process("sh", {"-c", c.script});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, c.code) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
  }
}

TEST(RunProcess, ChattyChildOnBothStreamsIsDrainedInFull) {
  // Several megabytes to standard error before anything on standard output:
  // reading one pipe after the other would leave the child blocked forever.
  auto r = run_process("sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0u);
  EXPECT_EQ(r->err, std::string(3000000, 'e'));
  EXPECT_EQ(r->out, std::string(2000000, 'o'));
}

TEST(RunProcess, ProgramThatCannotStartIsAnErrorNotAnExitCode) {
  auto missing = run_process("qv-no-such-program-anywhere", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  char dir[] = "/tmp/qv-process-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string plain = std::string(dir) + "/not-executable";
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
  auto denied = run_process(plain, {});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Permission denied");
  std::remove(plain.c_str());
  rmdir(dir);
}

TEST(RunProcessWithInput, InputArrivesWholeAndThenEnds) {
  using qv::run_process_with_input;
  // Larger than any pipe or socket buffer, while the child answers on both
  // streams as it reads: feeding and draining must go on together.
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) big += "line " + std::to_string(i) + "\n";
  struct Case {
    std::string script;
    std::string input;
    std::uint32_t code;
    std::string out, err;
  };
  const Case cases[] = {
      {"cat; echo done >&2", std::string("a\nb\0c", 5), 0, std::string("a\nb\0c", 5), "done\n"},
      {"tee /dev/stderr", big, 0, big, big},
      {"cat; echo end", "", 0, "end\n", ""},
      // Stops reading after a few bytes and exits: the rest is dropped, the
      // caller lives on (no SIGPIPE) and gets the exit code.
      {"head -c 4; exit 3", big, 3, "line", ""},
      {"exit 5", big, 5, "", ""},
  };
  for (const Case& c : cases) {
    auto r = run_process_with_input("sh", {"-c", c.script}, c.input);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, c.code) << c.script;
    EXPECT_TRUE(r->out == c.out) << c.script << ": " << r->out.size() << " bytes out";
    EXPECT_TRUE(r->err == c.err) << c.script << ": " << r->err.size() << " bytes err";
  }
  auto missing = run_process_with_input("qv-no-such-program-anywhere", {}, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
