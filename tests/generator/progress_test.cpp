// The progress line of create and verify: drawn on a real pseudo-terminal (util-linux
// `script` gives the generator one as its standard streams) for a payload above 64 MiB,
// never into a pipe, never with -q, never for a small payload.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "generator/generator_test_util.h"
#include "support/scratch_dir.h"

namespace {

constexpr off_t BIG_SIZE = 80 << 20;  // above the 64 MiB threshold

std::string quoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) {
    text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return text + "'";
}

class ProgressTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (access("/usr/bin/script", X_OK) != 0) {
      GTEST_SKIP() << "util-linux script is needed for a pseudo-terminal";
    }
    stub = makeStub(path("stub"));
    makeDirs(path("big"));
    writeFile(path("big/tool"), "#!/bin/sh\n", 0755);
    // Sparse zeros: quick to read and to deflate, large all the same.
    writeFile(path("big/blob"), "");
    ASSERT_EQ(truncate(path("big/blob").c_str(), BIG_SIZE), 0);
    makeDirs(path("small"));
    writeFile(path("small/tool"), "#!/bin/sh\n", 0755);
  }

  // Runs the generator with a pseudo-terminal as standard input, output and error;
  // what it wrote there comes back in `out`.
  ProcessResult onTerminal(const std::vector<std::string>& arguments) {
    std::string command = quoted(generatorUnderTest());
    for (const std::string& argument : arguments) {
      command += " " + quoted(argument);
    }
    return runProcess("/usr/bin/script", {"-qefc", command, "/dev/null"});
  }

  std::string stub;
};

TEST_F(ProgressTest, OnATerminalForALargePayload) {
  std::string package = path("big.run");
  ProcessResult result =
      onTerminal({"create", "--stub", stub, "--dir", path("big"), "--cmd", "tool %argv%", "-o", package});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("\rpacking " + path("big") + ":     80.0 MiB of 80.0 MiB, "), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(" MiB/s\r\n"), std::string::npos) << "the line is ended:\n" << result.out;

  result = onTerminal({"verify", package});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("\rverifying " + package + ":     80.0 MiB of 80.0 MiB, "), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("verify: '" + package + "': 2 entries intact"), std::string::npos) << result.out;

  // An archive given as it is: the pass that copies it into the package is the long one.
  ProcessOptions inBig;
  inBig.workingDir = path("big");
  ASSERT_EQ(runProcess("/usr/bin/zip", {"-q0", path("big.zip"), "tool", "blob"}, inBig).exitCode, 0);
  result =
      onTerminal({"create", "--stub", stub, "--zip", path("big.zip"), "--cmd", "tool %argv%", "-o", path("zip.run")});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("\rwriting " + path("zip.run") + ": "), std::string::npos) << result.out;
}

TEST_F(ProgressTest, NeverIntoAPipeWithQuietOrForASmallPayload) {
  ProcessResult result =
      runGenerator({"create", "--stub", stub, "--dir", path("big"), "--cmd", "tool %argv%", "-o", path("big.run")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  result = runGenerator({"verify", path("big.run")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");

  const std::vector<std::vector<std::string>> quietOrSmall = {
      {"create", "-q", "--stub", stub, "--dir", path("big"), "--cmd", "tool %argv%", "-o", path("quiet.run")},
      {"verify", "--quiet", path("big.run")},
      {"create", "--stub", stub, "--dir", path("small"), "--cmd", "tool %argv%", "-o", path("small.run")},
      {"verify", path("small.run")},
  };
  for (const std::vector<std::string>& arguments : quietOrSmall) {
    SCOPED_TRACE(arguments.back());
    result = onTerminal(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(result.out.find("MiB"), std::string::npos) << result.out;
  }
}

}  // namespace
