/*
 * Checks the texts the launcher prints about itself and the build settings behind them. The
 * printing functions write to standard output, so each call sits between a capture's start and its
 * end, and the captured text is compared with literals or with the build macros. The last test
 * runs the CMake script that writes those macros as a header, giving it fixed epochs and reading
 * back the file it produced.
 */
#include "launcher/options_help.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "build_info.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"

TEST(OptionsHelp, IsTheBlockByteForByte) {
  testing::internal::CaptureStdout();
  printOptionsHelp();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\n"
            "SELF EXTRACTOR OPTIONS\n"
            "        --sfx-extract-dir <dir>       : Use <dir> for temporary files during execution\n"
            "        --sfx-extract-only            : Do not execute, only extract files to a location\n"
            "                                        specified through the --sfx-extract-dir option\n"
            "\n");
  // Columns counted from 1: the colon in 39, the description from 41.
  std::string::size_type line = out.find("        --sfx-extract-dir");
  // The search gives the index of the line's first blank, so column 39 is index line + 38.
  // Stopping here on a failed search matters, because npos + 38 would wrap round to 37 and test an
  // unrelated character.
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(out[line + 38], ':');
  EXPECT_EQ(out.substr(line + 40, 3), "Use");
}

// The sizeof counts the terminating null, so one is taken off to compare just the visible prefix.
TEST(VersionLine, BeginsWithThePrefixReadersLookFor) {
  // The generator's info finds the line in a package's stub by this prefix.
  EXPECT_EQ(std::string(VERSION_LINE).compare(0, sizeof VERSION_LINE_PREFIX - 1, VERSION_LINE_PREFIX), 0);
}

TEST(VersionLine, CarriesTheBuildSettings) {
  testing::internal::CaptureStdout();
  printVersionLine();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string("SelfExtractor 1.0, ") + SFX_PRODUCT_VERSION + ", built on " + SFX_BUILD_DATE + ", " +
                     SFX_BUILD_TIME + ". Git SHA Hash: " + SFX_GIT_HASH + "\n");
  // The shape the settings must have: "Mmm DD YYYY" and "HH:MM:SS".
  std::string date = SFX_BUILD_DATE, time = SFX_BUILD_TIME;
  // The fixed indexes below need this length, so a wrong one ends the test here.
  ASSERT_EQ(date.size(), 11u) << date;
  const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec ";
  // Each month takes four characters with its blank, so a whole name starts at a multiple of four:
  // "Feb " is found at 4. A match across two names, such as "an F" at 1, leaves a remainder, and
  // so does npos.
  EXPECT_EQ(months.find(date.substr(0, 4)) % 4, 0u) << date;
  for (size_t i : {3u, 6u}) EXPECT_EQ(date[i], ' ') << date;
  // Index 4 must be a digit, so the first of a month reads "01", not a blank and "1" as __DATE__
  // would give.
  for (size_t i : {4u, 5u, 7u, 8u, 9u, 10u}) EXPECT_TRUE(isdigit(static_cast<unsigned char>(date[i]))) << date;
  ASSERT_EQ(time.size(), 8u) << time;
  for (size_t i : {2u, 5u}) EXPECT_EQ(time[i], ':') << time;
  for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u}) EXPECT_TRUE(isdigit(static_cast<unsigned char>(time[i]))) << time;
}

namespace {

class BuildInfoScript : public ScratchDirTest {};

}  // namespace

// The settings come from the build script; a fixed SOURCE_DATE_EPOCH makes them
// reproducible, and outside a checkout the hash is "unknown".
TEST_F(BuildInfoScript, FollowsSourceDateEpochAndHasNoHashOutsideACheckout) {
  ProcessResult found = runProcess("/bin/sh", {"-c", "command -v cmake"});
  if (found.exitCode != 0) {
    GTEST_SKIP() << "cmake is not on PATH";
  }
  // The shell ends the path with a newline, which must not become part of the program name.
  std::string cmake = found.out.substr(0, found.out.find('\n'));
  // The epochs are zero, the last second of a leap day, and a value above 2147483647, the largest
  // a signed 32-bit time can hold.
  struct Case {
    std::string epoch, date, time;
  } cases[] = {
      {"0", "Jan 01 1970", "00:00:00"},
      {"1709251199", "Feb 29 2024", "23:59:59"},
      {"4102444800", "Jan 01 2100", "00:00:00"},
  };
  for (const Case& c : cases) {
    // A separate file for each epoch keeps a case from passing on the header an earlier one wrote.
    std::string output = path("build_info_" + c.epoch + ".h");
    // CMake needs the -D definitions ahead of -P for the script to see them.
    ProcessResult result = runProcess(
        cmake,
        {"-DOUTPUT=" + output, "-DPRODUCT_VERSION=2.3.4", "-DSOURCE_DIR=" + scratch,
         "-DCONFIGURE_SOURCE_DATE_EPOCH=" + c.epoch, "-P", std::string(SFX_SOURCE_DIR) + "/cmake/WriteBuildInfo.cmake"},
        ProcessOptions{"", {}, {"SOURCE_DATE_EPOCH"}, "", ""});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string text = readFile(output);
    EXPECT_NE(text.find("#define SFX_PRODUCT_VERSION \"2.3.4\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#define SFX_BUILD_DATE \"" + c.date + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#define SFX_BUILD_TIME \"" + c.time + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#define SFX_GIT_HASH \"unknown\"\n"), std::string::npos) << text;
  }
}
