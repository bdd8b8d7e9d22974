// Packages made by the generator and run whole: the command line the packaged program
// receives, the extra tool, help and version, and the exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/shell_word.h"
#include "e2e/package_run_fixture.h"
#include "support/test_package.h"

using e2e::announcement;
using e2e::checkOutput;
using e2e::PackageRun;
using e2e::reportedDir;
using e2e::toolOutput;

namespace {

const char WORKED_TEMPLATE[] = "tool --cert %ca-bundle.crt% %current-dir% %argv%";

// Kills the shell the stub started, not the program; the program lingers a moment with
// its output closed, so the stub finds a shell ended by a signal. Where the shell handed
// itself over to the program, the program is the one to kill.
const char KILL_OWN_SHELL[] =
    "if [ \"$(cat /proc/$PPID/comm)\" = sh ]; then exec >/dev/null 2>&1; kill -TERM $PPID; sleep 0.2;"
    " else kill -TERM $$; fi";

}  // namespace

// The template of the worked example, started from directories whose text the shell would
// otherwise read, and from the root, with and without arguments.
TEST_F(PackageRun, WorkedExampleReachesTheProgramAsWritten) {
  std::string package = makePackage("pkg", WORKED_TEMPLATE);
  makeDirs(path("home u"));
  const std::string odd = "a \"b\" $c `d` \\e 'f' %current-dir%";
  makeDirs(path(odd));
  struct Case {
    std::string startDir;
    std::vector<std::string> arguments;
  } cases[] = {
      {realScratch + "/home u", {"-y", "--quiet"}},
      {realScratch + "/home u", {}},
      {"/", {"-y", "--quiet"}},
      {"/", {}},
      {realScratch + "/" + odd, {"-y"}},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.workingDir = c.startDir;
    ProcessResult result = runPackage(package, c.arguments, options);
    std::string dir = reportedDir(result.out);
    // The start directory's value ends in a slash and one blank; the root gives "//".
    std::vector<std::string> expected = {"--cert", dir + "/ca-bundle.crt", "--current-dir",
                                         (c.startDir == "/" ? "/" : c.startDir) + "/ "};
    expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(result.out, toolOutput(expected, dir)) << c.startDir;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    expectTemporaryDirRemoved(result, "pkg");
  }
}

// Both commands learn the start directory exactly and the package's absolute path from
// the environment, whatever the start directory's text and however the package was named.
TEST_F(PackageRun, StartDirectoryAndPackageReachBothCommands) {
  std::string package = makePackage("pkg", "tool %argv%", "tool extra");
  makeDirs(path("home u"));
  const std::string report = "printf 'start:%s|\\npackage:%s|\\n' \"$SFX_START_DIR\" \"$SFX_PACKAGE\"";
  for (const std::string& startDir : {realScratch + "/home u", std::string("/")}) {
    ProcessOptions options;
    options.workingDir = startDir;
    options.environment = {"E2E_ACTION=" + report, "SFX_START_DIR=stale", "SFX_PACKAGE=stale"};
    options.argv0 = "pkg";
    ProcessResult result = runPackage(package, {"a"}, options);
    std::string dir = reportedDir(result.out);
    const std::string seen = "start:" + startDir + "|\npackage:" + realScratch + "/pkg|\n";
    EXPECT_EQ(result.out, toolOutput({"a"}, dir) + seen + announcement("tool extra") + toolOutput({"extra"}, dir) + seen)
        << startDir;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
  }
}

// A download cut short, and a file that is no package: the fixed message, then one line
// with the file's size and what to do. Nothing is run.
TEST_F(PackageRun, AFileCutShortSaysSoWithItsSize) {
  const std::string whole = readFile(makePackage("whole", "tool %argv%"));
  const std::size_t stubSize = readFile(stubUnderTest()).size();
  TestPackageSpec overlong;
  overlong.stubBytes = readFile(stubUnderTest());
  overlong.archiveBytes = "PK";
  overlong.overrideArchiveLength = true;
  overlong.archiveLength = 0x7fffffff;  // more than the whole file
  struct Case {
    const char* name;
    std::string bytes;
    std::string fixedMessage;
  } cases[] = {
      // Cut within the stub, a package does not even start: the cut lies past it.
      {"a download cut short in its archive", whole.substr(0, stubSize + (whole.size() - stubSize) / 2),
       "-E- Failed to find version pattern, kuv_fwsfx_gen is older than expected : '2.0', make sure to have the "
       "latest ZOR\n"},
      {"a trailer that records more archive than the file holds", testPackageBytes(overlong),
       "-E- Failed to seek start offset, file '" + path("pkg") + "'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path("pkg"), c.bytes, 0755);
    ProcessResult result = runPackage(path("pkg"), {"a"});
    EXPECT_EQ(result.exitCode, 252);
    EXPECT_EQ(result.err, c.fixedMessage + "\n-E- Failed to parse file\n");
    EXPECT_EQ(result.out, "-I- " + path("pkg") + " is " + std::to_string(c.bytes.size()) +
                              " bytes long and ends before a whole package: the download was cut short, or the "
                              "file is no package; download it again and compare its size or SHA-256 with the "
                              "published ones\n");
  }
}

// Every argument arrives as one word, unchanged; a placeholder's name inside an argument
// never turns into shell syntax: %argv% stays, the later placeholders are filled in place.
TEST_F(PackageRun, ArgumentsArriveAsOneWordEach) {
  std::string package = makePackage("pkg", "tool %argv%");
  const std::vector<std::string> arguments = {
      "two words", "  lead and trail  ", "it's", "say \"hi\"", "$HOME", "${PATH}", "`id`", "$(id)",
      "line one\nline two", "back\\slash", "semi;colon | pipe & amp > redirect", "*", "", "-",
      "%argv%", "a%argv%b", "%ARGV%", "%argv", "%current-dir%", "%ca-bundle.crt%", "%device%",
      "'%current-dir%'"};
  ProcessOptions options;
  options.workingDir = realScratch;
  ProcessResult result = runPackage(package, arguments, options);
  std::string dir = reportedDir(result.out);
  // A bare placeholder name is a shell word left as it is, so the later passes fill it in
  // as in the template; inside quotes the replacement stays part of the one word.
  std::vector<std::string> expected(arguments.begin(), arguments.begin() + 18);
  expected.insert(expected.end(), {"--current-dir", realScratch + "/ ", dir + "/ca-bundle.crt", "%device%",
                                   "'--current-dir \"" + realScratch + "/ \" '"});
  EXPECT_EQ(result.out, toolOutput(expected, dir));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 0);
  expectTemporaryDirRemoved(result, "pkg");
}

// The device option fills %device% in the extra tool only; the main command sees -d and
// its value among its arguments and its own %device% as written.
TEST_F(PackageRun, DeviceOptionReachesOnlyTheExtraTool) {
  std::string package = makePackage("pkg", "tool %device% %argv%", "check %device% -q");
  struct Case {
    std::vector<std::string> arguments;
    std::string display;
    std::vector<std::string> checkArguments;
  } cases[] = {
      {{}, "check  -q", {"-q"}},
      {{"-d", "dev0"}, "check -d dev0 -q", {"-d", "dev0", "-q"}},
      {{"--dev", "my dev'1"}, "check -d 'my dev'\\''1' -q", {"-d", "my dev'1", "-q"}},
      {{"-d", "%argv% $(id)", "x"}, "check -d '%argv% $(id)' -q", {"-d", "%argv% $(id)", "-q"}},
  };
  for (const Case& c : cases) {
    ProcessResult result = runPackage(package, c.arguments);
    std::string dir = reportedDir(result.out);
    std::vector<std::string> mainArguments = {"%device%"};
    mainArguments.insert(mainArguments.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(result.out, toolOutput(mainArguments, dir) + announcement(c.display) + checkOutput(c.checkArguments))
        << c.display;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    expectTemporaryDirRemoved(result, "pkg");
  }
}

// -h and -v reach the program too; the stub adds its help after the program's output or its
// version line before it, and the extra tool does not run.
TEST_F(PackageRun, HelpAndVersionFollowAndPrecedeTheProgramAndSkipTheExtraTool) {
  std::string package = makePackage("pkg", "tool %argv%", "check %device%");
  const std::string version = versionLine();
  struct Case {
    std::vector<std::string> arguments;
    bool versionFirst, helpAfter;
  } cases[] = {
      {{"-h"}, false, true},
      {{"--help", "-d", "dev0"}, false, true},
      {{"-v"}, true, false},
      {{"--version"}, true, false},
      {{"-h", "-v"}, true, false},
      {{"-H", "-V", "--helps"}, false, false},
  };
  for (const Case& c : cases) {
    ProcessResult result = runPackage(package, c.arguments);
    std::string dir = reportedDir(result.out);
    std::string expected = (c.versionFirst ? version : "") + toolOutput(c.arguments, dir) +
                           (c.helpAfter ? OPTIONS_HELP : "");
    if (!c.versionFirst && !c.helpAfter) {
      expected += announcement("check ") + checkOutput({});
    }
    EXPECT_EQ(result.out, expected) << c.arguments[0];
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    expectTemporaryDirRemoved(result, "pkg");
  }
}

// The run's status: the last command's, the extra tool only after a main status of 0, a
// signal as 128 + its number, and 1 when the start directory is gone at the end.
TEST_F(PackageRun, ExitStatusIsTheLastCommandsAndANonZeroMainStatusSkipsTheExtraTool) {
  std::string package = makePackage("pkg", "tool %argv%", "check %device%");
  makeDirs(path("start"));
  struct Case {
    std::string action;
    std::string checkStatus;
    int status;
    bool extraToolRuns;
    std::string err;
  } cases[] = {
      {"", "", 0, true, ""},
      {"", "5", 5, true, ""},
      {"exit 3", "", 3, false, ""},
      {"exit 255", "", 255, false, ""},
      {"echo oops >&2; exit 1", "", 1, false, "oops\n"},
      // The shell that ran the program reports the signal and exits with 128 + N.
      {"kill -TERM $$", "", 128 + 15, false, "Terminated\n"},
      {"kill -KILL $$", "", 128 + 9, false, "Killed\n"},
      {"kill -HUP $$", "", 128 + 1, false, "Hangup\n"},
      // The shell itself killed: the stub turns the signal into 128 + N.
      {KILL_OWN_SHELL, "", 128 + 15, false, ""},
      {"rmdir " + realScratch + "/start", "", 1, true, "-E- Failed to change directory.\n"},
      {"rmdir " + realScratch + "/start; exit 4", "", 1, false, "-E- Failed to change directory.\n"},
  };
  for (const Case& c : cases) {
    makeDirs(path("start"));
    ProcessOptions options;
    options.workingDir = path("start");
    options.environment = {"E2E_ACTION=" + c.action, "E2E_CHECK_STATUS=" + c.checkStatus};
    ProcessResult result = runPackage(package, {"x"}, options);
    std::string dir = reportedDir(result.out);
    std::string expected = toolOutput({"x"}, dir);
    if (c.extraToolRuns) expected += announcement("check ") + checkOutput({});
    EXPECT_EQ(result.out, expected) << c.action;
    EXPECT_EQ(result.err, c.err) << c.action;
    EXPECT_EQ(result.exitCode, c.status) << c.action;
    EXPECT_EQ(result.termSignal, 0) << c.action;
    expectTemporaryDirRemoved(result, "pkg");
  }
}

// A template whose program is not in the package: the shell's 127, nothing left behind.
TEST_F(PackageRun, MissingProgramEndsWith127) {
  std::string package = makePackage("pkg", "no-such-tool %argv%", "check");
  makeDirs(path("out"));
  ProcessResult result = runPackage(package, {"--sfx-extract-dir", path("out"), "x"});
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(realScratch + "/out/pkg/no-such-tool"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("not found"), std::string::npos) << result.err;
  EXPECT_EQ(result.exitCode, 127);
  EXPECT_EQ(listTree(path("out")), std::vector<std::string>{});
}

// Arguments the kernel takes one by one may still make a command line longer than it takes
// as the shell's one argument: the stub says which limit the line is over.
TEST_F(PackageRun, CommandLineOverTheSystemsLimitSaysSo) {
  if (std::getenv("SFX_VALGRIND_STUB") != nullptr) {
    GTEST_SKIP() << "valgrind ends the client when an execve fails";
  }
  std::string package = makePackage("pkg", "tool %argv%");
  makeDirs(path("out"));
  const std::string word(50000, 'a');
  ProcessResult result = runPackage(package, {"--sfx-extract-dir", path("out"), word, word, word});
  // The run form: the directory, "/tool ", a blank for the options in front, the words.
  const std::size_t length = quoteShellWord(realScratch + "/out/pkg").size() + 6 + 1 + 3 * word.size() + 2;
  EXPECT_EQ(result.err, "-E- Failed to start /bin/sh: Argument list too long\n");
  EXPECT_EQ(result.out, "-I- The command line is " + std::to_string(length) +
                            " bytes long, over the system's limit of 131071 bytes for one argument: "
                            "give the package fewer or shorter arguments\n");
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(listTree(path("out")), std::vector<std::string>{});
}

// TEMP is the stub's to set: /tmp without an extraction directory, whatever the caller had.
TEST_F(PackageRun, TempIsReplacedWhateverItWas) {
  std::string package = makePackage("pkg", "tool");
  struct Case {
    std::vector<std::string> environment, unset;
  } cases[] = {
      {{"TEMP=/somewhere/else"}, {}},
      {{"TEMP="}, {}},
      {{}, {"TEMP"}},
      {{"TEMP=$(touch " + realScratch + "/injected)"}, {}},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.environment = c.environment;
    options.unsetNames = c.unset;
    ProcessResult result = runPackage(package, {}, options);
    EXPECT_EQ(result.out, toolOutput({}, reportedDir(result.out), "/tmp"));
    EXPECT_EQ(result.exitCode, 0);
    expectTemporaryDirRemoved(result, "pkg");
  }
  EXPECT_FALSE(pathExists(path("injected")));
}
