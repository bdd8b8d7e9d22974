#include "launcher/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/command_templates.h"

namespace {

struct Parsed {
  int result = 0;
  std::string err;
  std::string passThroughArgs;  // as "%argv%" fills them in
  std::string deviceOption;     // as "%device%" fills it in
  LaunchOptions options;
};

Parsed parse(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv = {"/opt/pkg/update.bin"};
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  argv.push_back(nullptr);
  Parsed parsed;
  testing::internal::CaptureStderr();
  CommandValues values;
  parsed.result = parseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), values.arguments, parsed.options);
  parsed.err = testing::internal::GetCapturedStderr();
  values.deviceGiven = parsed.options.deviceGiven;
  values.device = parsed.options.device;
  parsed.passThroughArgs = handedOnText(values.arguments);
  parsed.deviceOption = deviceOptionText(values);
  return parsed;
}

// The rest of the refusal of an unknown word under the stub's prefix, after its name.
const std::string OWN_OPTIONS =
    "the package's own options are --sfx-extract-dir DIR, --sfx-extract-only, --sfx-no-pause, --sfx-list, "
    "--sfx-check and --sfx-help; nothing was run\n";

}  // namespace

TEST(ProgramBaseName, CutsDirectoriesThenTheLastExtension) {
  struct Case {
    const char* argv0;
    const char* expected;
  } cases[] = {
      {"/opt/pkg/update.bin", "update"},
      {"./update", "update"},
      {"update", "update"},
      {"pkg.tar.gz", "pkg.tar"},
      {".update", "update"},
      {"update.", "update"},
      {"dir/", ""},
      {"", ""},
      {"C:\\pkgs\\update.exe", "update"},
      {"a\\b/c\\d.e", "d"},         // the slash first, then the backslash
      {"dir.v2/update", "update"},  // a dot in a directory does not count
      {"..", "."},
      {"...", ".."},
      {"/x/...", ".."},
      {".", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(programBaseName(c.argv0), c.expected) << "argv[0] = '" << c.argv0 << "'";
  }
}

// Every word under the stub's prefix that is none of its options is refused where the scan
// meets it, naming it and the options there are, before anything after it is looked at.
TEST(ParseCommandLine, RefusesEveryOtherWordUnderTheStubsPrefix) {
  struct Case {
    std::vector<std::string> arguments;
    std::string refused;
  } cases[] = {
      {{"--sfx-extract-dri", "ex"}, "--sfx-extract-dri"},
      {{"-y", "--sfx-extractdir", "ex"}, "--sfx-extractdir"},
      {{"--sfx-"}, "--sfx-"},
      {{"--sfx-list=yes"}, "--sfx-list=yes"},
      {{"--sfx-extract-only=1", "--sfx-extract-dir", "d"}, "--sfx-extract-only=1"},
      // Before the missing value that follows it.
      {{"--sfx-no-pause=", "-d"}, "--sfx-no-pause="},
      {{"--sfx-help", "--sfx-hlep"}, "--sfx-hlep"},
      {{"--sfx-extract-dir", "d", "--sfx-extract-onyl", "--sfx-extract-dir"}, "--sfx-extract-onyl"},
      // A control byte is shown escaped: the message stays one line.
      {{"--sfx-list\n-E- forged"}, "--sfx-list\\x0a-E- forged"},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.arguments);
    EXPECT_EQ(parsed.result, -1) << c.refused;
    EXPECT_EQ(parsed.err, "-E- Unknown option '" + c.refused + "': " + OWN_OPTIONS);
  }
}

// The three that look at the package are recorded; the run does that instead.
TEST(ParseCommandLine, RecordsTheOptionsThatLookAtThePackage) {
  struct Case {
    std::vector<std::string> arguments;
    bool list, check, help;
  } cases[] = {
      {{"--sfx-list"}, true, false, false},
      {{"--sfx-check", "x"}, false, true, false},
      {{"-h", "--sfx-help"}, false, false, true},
      {{"--sfx-help", "--sfx-list", "--sfx-check"}, true, true, true},
      {{"--sfx-extract-dir", "--sfx-list"}, false, false, false},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.arguments);
    std::string label = testing::PrintToString(c.arguments);
    ASSERT_EQ(parsed.result, 0) << label << parsed.err;
    EXPECT_EQ(parsed.options.listRequested, c.list) << label;
    EXPECT_EQ(parsed.options.checkRequested, c.check) << label;
    EXPECT_EQ(parsed.options.stubHelpRequested, c.help) << label;
  }
}

TEST(ParseCommandLine, FailuresWriteTheirMessageAndStop) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--sfx-extract-dir"}, "-E- Destination directory not specified with --sfx-extract-dir option\n"},
      {{"a", "--sfx-extract-dir"}, "-E- Destination directory not specified with --sfx-extract-dir option\n"},
      {{"-d"}, "-E- Devices is not Specifed\n"},
      {{"x", "--dev"}, "-E- Devices is not Specifed\n"},
      {{"--sfx-extract-only"},
       "-E- --sfx-extract-only option must be used in conjunction with --sfx-extract-dir option\n"},
      {{"--sfx-extract-only", "--sfx-extract-dir-d"}, "-E- Unknown option '--sfx-extract-dir-d': " + OWN_OPTIONS},
      // The scan stops at the first missing value, before the closing check.
      {{"--sfx-extract-only", "-d"}, "-E- Devices is not Specifed\n"},
      {{"--sfx-extract-only", "--sfx-extract-dir"},
       "-E- Destination directory not specified with --sfx-extract-dir option\n"},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.arguments);
    EXPECT_EQ(parsed.result, -1) << c.message;
    EXPECT_EQ(parsed.err, c.message);
  }
}

TEST(ParseCommandLine, WhatIsSetBeforeAFailureStays) {
  Parsed parsed = parse({"-v", "--sfx-extract-dir", "out", "--sfx-extract-only", "-d"});
  EXPECT_EQ(parsed.result, -1);
  EXPECT_TRUE(parsed.options.versionRequested);
  EXPECT_TRUE(parsed.options.extractDirGiven);
  EXPECT_TRUE(parsed.options.extractOnly);
  EXPECT_EQ(parsed.options.extractDir, "out");
  EXPECT_EQ(parsed.passThroughArgs, "-v");
}

TEST(ParseCommandLine, RecordsOptionsAndHandsOnTheRest) {
  struct Case {
    std::vector<std::string> arguments;
    std::string passThroughArgs;
    std::string extractDir;  // "-" when --sfx-extract-dir is not expected
    bool extractOnly, help, version;
    std::string deviceOption;
  } cases[] = {
      {{}, "", "-", false, false, false, ""},
      {{"-y", "--quiet"}, "-y --quiet", "-", false, false, false, ""},
      // The value is taken whatever it looks like.
      {{"--sfx-extract-dir", "--sfx-extract-only"}, "", "--sfx-extract-only", false, false, false, ""},
      {{"--sfx-extract-dir", "a", "--sfx-extract-dir", "b"}, "", "b", false, false, false, ""},
      {{"--sfx-extract-only", "--sfx-extract-dir", "d"}, "", "d", true, false, false, ""},
      {{"--sfx-extract-dir", "d", "--sfx-extract-only"}, "", "d", true, false, false, ""},
      {{"--sfx-extract-dir", ""}, "", "", false, false, false, ""},
      // The blank goes by position.
      {{"--sfx-no-pause", "x"}, " x", "-", false, false, false, ""},
      {{"--sfx-extract-dir", "d", "x", "y"}, " x y", "d", false, false, false, ""},
      {{"x", "--sfx-no-pause", "y"}, "x y", "-", false, false, false, ""},
      {{"-d", "/dev/sda", "-v"}, "-d /dev/sda -v", "-", false, false, true, "-d /dev/sda"},
      {{"--dev", "my disk"}, "--dev 'my disk'", "-", false, false, false, "-d 'my disk'"},
      // The device value is scanned again: here it is the launcher's own option.
      {{"-d", "--sfx-no-pause"}, "-d", "-", false, false, false, "-d --sfx-no-pause"},
      {{"-d", "--sfx-extract-dir", "out"}, "-d", "out", false, false, false, "-d --sfx-extract-dir"},
      {{"-d", "a", "-d", "b"}, "-d a -d b", "-", false, false, false, "-d b"},
      {{"-h", "-v"}, "-h -v", "-", false, true, true, ""},
      {{"--help", "--version"}, "--help --version", "-", false, true, true, ""},
      // The value after an equals sign, whatever it holds.
      {{"--sfx-extract-dir=d", "x"}, " x", "d", false, false, false, ""},
      {{"--sfx-extract-dir=", "--sfx-extract-only"}, "", "", true, false, false, ""},
      {{"--sfx-extract-dir=a=b c"}, "", "a=b c", false, false, false, ""},
      {{"-d", "--sfx-extract-dir=out"}, "-d", "out", false, false, false, "-d --sfx-extract-dir=out"},
      // Not the option words, nor under the stub's prefix: handed on unchanged.
      {{"-hv", "--HELP", "-V", "--", "--SFX-list", "-sfx-list", "--sfx_list"},
       "-hv --HELP -V -- --SFX-list -sfx-list --sfx_list",
       "-",
       false,
       false,
       false,
       ""},
      {{"two words", "it's", ""}, "'two words' 'it'\\''s' ''", "-", false, false, false, ""},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.arguments);
    std::string label = testing::PrintToString(c.arguments);
    ASSERT_EQ(parsed.result, 0) << label << parsed.err;
    EXPECT_EQ(parsed.err, "") << label;
    EXPECT_EQ(parsed.passThroughArgs, c.passThroughArgs) << label;
    EXPECT_EQ(parsed.options.extractDirGiven, c.extractDir != "-") << label;
    EXPECT_EQ(parsed.options.extractDir, c.extractDir == "-" ? "" : c.extractDir) << label;
    EXPECT_EQ(parsed.options.extractOnly, c.extractOnly) << label;
    EXPECT_EQ(parsed.options.helpRequested, c.help) << label;
    EXPECT_EQ(parsed.options.versionRequested, c.version) << label;
    EXPECT_EQ(parsed.deviceOption, c.deviceOption) << label;
    EXPECT_EQ(parsed.options.baseName, "update") << label;
  }
}

TEST(ParseCommandLine, NoProgramNameGivesAnEmptyBaseName) {
  HandedOnArguments handedOn;
  LaunchOptions options;
  options.baseName = "stale";
  const char* argv[] = {nullptr};
  EXPECT_EQ(parseCommandLine(0, argv, handedOn, options), 0);
  EXPECT_EQ(options.baseName, "");
  EXPECT_EQ(handedOnText(handedOn), "");
}
