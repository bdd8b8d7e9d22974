// The generator's command line as its users type it: "--option=value" for every long
// option, "--" before a name that starts with "-", and the exit statuses 0 (done),
// 1 (the run failed) and 2 (a usage error, with the short usage on standard error).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator/generator_test_util.h"
#include "support/scratch_dir.h"

namespace {

const char TOOL_USAGE[] =
    "Usage: kuv_fwsfx_gen COMMAND [OPTIONS]\n"
    "       kuv_fwsfx_gen (-h | --help | -v | --version)\n"
    "Try 'kuv_fwsfx_gen --help' for more information.\n";

class CommandLineTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Prepares the same small payload twice, as a directory and as an archive. The archive already
    // holds ca-bundle.crt; the directory does not, so its certificates have to come from
    // bundle.crt through --ca-bundle.
    stub = makeStub(path("stub"));
    makeDirs(path("payload"));
    writeFile(path("payload/tool"), "#!/bin/sh\n", 0755);
    writeFile(path("bundle.crt"), "certs\n");
    zip = path("payload.zip");
    ASSERT_TRUE(writeZip(zip, {fileEntry("tool", "#!/bin/sh\n", 0100755), fileEntry("ca-bundle.crt", "certs\n")}));
  }

  // Finds the first "field:" in the output of info and returns the rest of that line without its
  // leading spaces: "Command template:  tool" gives "tool".
  std::string infoField(const std::string& package, const std::string& field) {
    ProcessResult info = runGenerator({"info", package});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    std::string::size_type at = info.out.find(field + ":");
    if (at == std::string::npos) {
      // The ASSERT macros need a function returning void, so a missing field is recorded as a
      // failure and an empty string is returned.
      ADD_FAILURE() << field << " not in:\n" << info.out;
      return std::string();
    }
    std::string::size_type start = info.out.find_first_not_of(' ', at + field.size() + 1);
    return info.out.substr(start, info.out.find('\n', at) - start);
  }

  std::string stub, zip;
};

TEST_F(CommandLineTest, BareAndUnknownAreUsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    // Compared as a whole. With no arguments there is nothing to complain about, so only the usage
    // is printed, without an "-E-" line.
    std::string err;
  } cases[] = {
      {{}, TOOL_USAGE},
      {{"frobnicate"}, std::string("-E- Unknown command 'frobnicate'\n") + TOOL_USAGE},
      {{"--frobnicate"}, std::string("-E- unknown option '--frobnicate'\n") + TOOL_USAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ProcessResult result = runGenerator(c.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(CommandLineTest, EveryLongOptionTakesItsValueAfterAnEqualsSign) {
  std::string fromZip = path("zip.run"), fromDir = path("dir.run");
  // The values contain spaces, dashes and further equals signs, so an option may be split only at
  // its first equals sign: --cmd has to keep "tool --level=3 %argv%" intact.
  ProcessResult result = runGenerator({"create", "--stub=" + stub, "--zip=" + zip, "--cmd=tool --level=3 %argv%",
                                       "--extra-tool=tool --after=1", "--output=" + fromZip});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(infoField(fromZip, "Command template"), "tool --level=3 %argv%");
  EXPECT_EQ(infoField(fromZip, "Extra-tool command"), "tool --after=1");

  result = runGenerator({"create", "--stub=" + stub, "--dir=" + path("payload"), "--ca-bundle=" + path("bundle.crt"),
                         "--cmd=tool", "-o" + fromDir});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ProcessResult listed = runGenerator({"list", fromDir});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // The file was given as bundle.crt and is listed as ca-bundle.crt, so the package uses its own
  // fixed name for it.
  EXPECT_NE(listed.out.find("  ca-bundle.crt\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  tool\n"), std::string::npos) << listed.out;
}

TEST_F(CommandLineTest, DoubleDashBeforeANameThatLooksLikeAnOption) {
  ProcessOptions inScratch;
  // The name has to be typed without a directory to start with a dash, so the generator itself
  // runs in the scratch directory.
  inScratch.workingDir = scratch;
  // Right after -o the name needs no "--", because it is taken as that option's value.
  ProcessResult result = runGenerator({"create", "--stub", stub, "--zip", zip, "--cmd", "tool", "-o", "-pkg"}, inScratch);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(pathExists(path("-pkg")));
  for (const char* command : {"info", "list", "verify"}) {
    SCOPED_TRACE(command);
    result = runGenerator({command, "--", "-pkg"}, inScratch);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    result = runGenerator({command, "-pkg"}, inScratch);
    EXPECT_EQ(result.exitCode, 2) << "without --, -pkg reads as options";
  }
}

TEST_F(CommandLineTest, AFailedRunIsOne) {
  // The arguments are well formed and only the archive is absent, which separates status 1 from
  // the usage errors.
  ProcessResult result =
      runGenerator({"create", "--stub", stub, "--zip", path("missing.zip"), "--cmd", "tool", "-o", path("pkg")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err.find("-E- "), 0u) << result.err;
  EXPECT_EQ(result.err.find("Usage:"), std::string::npos) << "no usage for a run that failed:\n" << result.err;
}

}  // namespace
