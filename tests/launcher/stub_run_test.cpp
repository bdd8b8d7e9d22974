// The stub as a process, through the phases that need no package: start-up, the command
// line, the working directory and the extraction directory, and the clean-up after a
// package that cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/private_tmp.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/stub_texts.h"

namespace {

const std::string PARSE_FAILURE = "\n-E- Failed to parse file\n";

// What follows the parse failure of a stub run as a package: it holds no trailer.
std::string noPackageHint(const std::string& stubPath) {
  struct stat info = {};
  EXPECT_EQ(stat(stubPath.c_str(), &info), 0) << stubPath;
  return "-I- " + stubPath + " is " + std::to_string(info.st_size) +
         " bytes long and ends before a whole package: the download was cut short, or the file is no package; "
         "download it again and compare its size or SHA-256 with the published ones\n";
}

std::string realPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string text = resolved != nullptr ? resolved : path;
  free(resolved);
  return text;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class StubRun : public ScratchDirTest {
 protected:
  ProcessResult runStub(const std::vector<std::string>& arguments, const std::string& argv0 = "update",
                        const std::string& workingDir = "") {
    ProcessOptions options;
    options.argv0 = argv0;
    options.workingDir = workingDir;
    return runProcess(stubUnderTest(), arguments, options);
  }

  // execv with exactly the argument vector given, which runProcess cannot do for an
  // empty or missing argv[0]. Only the exit code and standard error are kept.
  ProcessResult runStubWithArgv(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    std::string errPath = path("stderr");
    std::string program = stubUnderTest();
    pid_t child = fork();
    if (child == 0) {
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || dup2(err, 2) < 0) _exit(125);
      execv(program.c_str(), const_cast<char* const*>(argv.data()));
      _exit(126);
    }
    ProcessResult result;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      result.exitCode = WEXITSTATUS(status);
    }
    result.err = readFile(errPath);
    (void)unlink(errPath.c_str());
    return result;
  }
};

}  // namespace

TEST_F(StubRun, StartInADeletedDirectoryFailsToGetTheDirectory) {
  makeDirs(path("gone"));
  makeDirs(path("d"));
  // Should the capture ever pass, the run stays inside the scratch directory.
  ProcessResult result =
      runProcess("/bin/sh", {"-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\" --sfx-extract-dir \"$3\"", "sh",
                             path("gone"), stubUnderTest(), path("d")});
  EXPECT_EQ(result.exitCode, 252);
  EXPECT_EQ(result.err, "-E- Failed to get CWD.");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(listTree(scratch), std::vector<std::string>{"d/"});
}

TEST_F(StubRun, BadCommandLinesEndWith252BeforeAnythingIsMade) {
  makeDirs(path("d"));
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"--sfx-extract-dir"}, "-E- Destination directory not specified with --sfx-extract-dir option\n"},
      {{"-h", "-d"}, "-E- Devices is not Specifed\n"},
      {{"--sfx-extract-only", "-v"},
       "-E- --sfx-extract-only option must be used in conjunction with --sfx-extract-dir option\n"},
      {{"--sfx-extract-only", "--sfx-extract-dir", path("d"), "--dev"}, "-E- Devices is not Specifed\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = runStub(c.arguments);
    EXPECT_EQ(result.exitCode, 252) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(listTree(scratch), std::vector<std::string>{"d/"});
}

TEST_F(StubRun, UnusableExtractDirPrintsTheHelp) {
  writeFile(path("file"), "x");
  struct Case {
    std::string dir, err;
  } cases[] = {
      {path("file"), "-E- " + path("file") + " is not a directory\n"},
      {path("missing"), "-E- Failed to access directory " + path("missing") + ": No such file or directory\n"},
      {"", "-E- Failed to access directory : No such file or directory\n"},
  };
  for (const Case& c : cases) {
    for (bool version : {false, true}) {
      std::vector<std::string> arguments = {"-h", "--sfx-extract-dir", c.dir};
      if (version) arguments.push_back("--version");
      ProcessResult result = runStub(arguments);
      EXPECT_EQ(result.exitCode, 252) << c.dir;
      EXPECT_EQ(result.err, c.err);
      std::string expected = "-I- Please consider using the following options:\n" + OPTIONS_HELP;
      if (!version) {
        EXPECT_EQ(result.out, expected);
      } else {
        EXPECT_EQ(result.out.substr(0, expected.size()), expected);
        std::string line = result.out.substr(std::min(expected.size(), result.out.size()));
        EXPECT_EQ(line.rfind("SelfExtractor 1.0, ", 0), 0u) << line;
        EXPECT_NE(line.find(", built on "), std::string::npos) << line;
        EXPECT_NE(line.find(". Git SHA Hash: "), std::string::npos) << line;
        EXPECT_TRUE(endsWith(line, "\n")) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
      }
    }
  }
  EXPECT_EQ(listTree(scratch), std::vector<std::string>{"file"});
}

// A base name that is empty, "." or ".." would make the extraction directory the given
// directory itself or its parent, which the run empties and removes.
TEST_F(StubRun, UnusableBaseNamesAreRefusedBeforeAnythingIsMade) {
  makeDirs(path("parent/given/sub"));
  writeFile(path("parent/given/sub/keep"), "data");
  writeFile(path("parent/sibling"), "data");
  const std::vector<std::string> before = listTree(scratch);
  for (const char* argv0 : {"dir/", "..", "...", "/somewhere/...", "./..", "."}) {
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{}, std::vector<std::string>{"--sfx-extract-only"}}) {
      std::vector<std::string> arguments = {"--sfx-extract-dir", path("parent/given")};
      arguments.insert(arguments.end(), more.begin(), more.end());
      ProcessResult result = runStub(arguments, argv0);
      EXPECT_EQ(result.exitCode, 252) << argv0;
      EXPECT_EQ(result.err.rfind("-E- ", 0), 0u) << argv0 << ": " << result.err;
      EXPECT_EQ(result.err.find("Failed to parse file"), std::string::npos) << argv0 << ": " << result.err;
      EXPECT_EQ(result.out, "") << argv0;
      ASSERT_EQ(listTree(scratch), before) << argv0;
    }
  }
  // argv[0] empty, inside the scratch directory as above.
  std::string given = path("parent/given");
  ProcessResult empty = runStubWithArgv({"", "--sfx-extract-dir", given.c_str()});
  EXPECT_EQ(empty.exitCode, 252);
  EXPECT_EQ(empty.err.rfind("-E- ", 0), 0u) << empty.err;
  EXPECT_EQ(listTree(scratch), before);
  // No argv at all (the kernel may hand on an empty argv[0] instead). Without options the
  // run could only touch a fresh directory of its own under /tmp.
  ProcessResult none = runStubWithArgv({});
  EXPECT_EQ(none.exitCode, 252);
  EXPECT_EQ(none.err.rfind("-E- ", 0), 0u) << none.err;
  EXPECT_EQ(none.err.find("Failed to parse file"), std::string::npos) << none.err;
}

TEST_F(StubRun, AFileAtTheExtractionPathIsLeftAlone) {
  makeDirs(path("d"));
  writeFile(path("d/update"), "the package itself", 0755);
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{}, std::vector<std::string>{"--sfx-extract-only"}}) {
    std::vector<std::string> arguments = {"--sfx-extract-dir", path("d")};
    arguments.insert(arguments.end(), more.begin(), more.end());
    ProcessResult result = runStub(arguments, "/anywhere/update.bin");
    EXPECT_EQ(result.exitCode, 252);
    EXPECT_EQ(result.err,
              "-E- " + path("d") + "/update already exists and is not a directory; choose another directory\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(listTree(scratch), (std::vector<std::string>{"d/", "d/update"}));
    EXPECT_EQ(readFile(path("d/update")), "the package itself");
  }
}

// The stub itself carries no package: carving fails, and the run must leave the given
// directory as it found it (an empty extraction directory that stood there stays, with
// its mode; one the run made goes).
TEST_F(StubRun, UnreadablePackageFailsAndLeavesTheGivenDirectoryAsItWas) {
  makeDirs(path("d/other"));
  writeFile(path("d/other/f"), "keep");
  for (bool existing : {true, false}) {
    if (existing) {
      makeDirs(path("d/update"));
      ASSERT_EQ(chmod(path("d/update").c_str(), 0705), 0);
    }
    ProcessResult result = runStub({"--sfx-extract-dir", path("d"), "-y"});
    EXPECT_EQ(result.exitCode, 252);
    EXPECT_TRUE(endsWith(result.err, PARSE_FAILURE)) << result.err;
    EXPECT_EQ(result.out, noPackageHint(realPath(stubUnderTest())));
    std::vector<std::string> expected = {"d/", "d/other/", "d/other/f"};
    if (existing) expected.push_back("d/update/");
    EXPECT_EQ(listTree(scratch), expected);
    EXPECT_FALSE(pathExists(path("d/archive.zip")));
    if (existing) {
      EXPECT_EQ(modeOf(path("d/update")), static_cast<mode_t>(S_IFDIR | 0705));
      ASSERT_EQ(rmdir(path("d/update").c_str()), 0);
    }
  }
}

// Extract-only keeps what it extracted, so the (empty) extraction directory stays; the
// "Extracting to" line names the directory the run derived.
TEST_F(StubRun, ExtractOnlyNamesTheDerivedExtractionDirectory) {
  makeDirs(path("d/sub"));
  ASSERT_EQ(symlink("d/sub", path("link").c_str()), 0);
  struct Case {
    std::string dir, workingDir, extractionDir, created;
  } cases[] = {
      {".", path("d"), realScratch + "/d/update-dir", "d/update-dir/"},
      {"./", path("d"), realScratch + "/d/update", "d/update/"},
      {"sub", path("d"), realScratch + "/d/sub/update", "d/sub/update/"},
      {"link", scratch, realScratch + "/d/sub/update", "d/sub/update/"},
      {path("d") + "/", "", path("d") + "//update", "d/update/"},
      {path("d/./sub"), "", path("d/./sub") + "/update", "d/sub/update/"},
  };
  for (const Case& c : cases) {
    ProcessResult result = runStub({"--sfx-extract-only", "--sfx-extract-dir", c.dir}, "update", c.workingDir);
    EXPECT_EQ(result.exitCode, 252) << c.dir;
    EXPECT_EQ(result.out, "Extracting to " + c.extractionDir + " ..." + noPackageHint(realPath(stubUnderTest())))
        << c.dir;
    EXPECT_TRUE(endsWith(result.err, PARSE_FAILURE)) << result.err;
    std::vector<std::string> tree = listTree(scratch);
    EXPECT_NE(std::find(tree.begin(), tree.end(), c.created), tree.end()) << c.dir;
    EXPECT_EQ(listDir(path(c.created)), std::vector<std::string>{}) << c.dir;
    EXPECT_FALSE(pathExists(path("d/archive.zip")));
    removeScratchTree(path(c.created));
  }
  EXPECT_EQ(listTree(scratch), (std::vector<std::string>{"d/", "d/sub/", "link"}));
}

// A private /tmp shows what a default run leaves there. The stub under test may itself
// lie below /tmp (a clone there): the runner copies it into the private /tmp, out of the
// way of what is listed; the runs start from "/", since a start directory below /tmp is
// hidden too. A second run finds /tmp read-only.
TEST_F(StubRun, DefaultRunLeavesNothingUnderTmp) {
  const std::string why = privateTmpUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  PrivateTmp tmp;
  tmp.packageName = "sfx_stub";
  tmp.enter = "cd /";
  tmp.run =
      "/tmp/in/sfx_stub -y; echo \"status $?\"\n"
      "mount -o remount,ro /tmp || exit 99\n"
      "/tmp/in/sfx_stub -v 2>&1; echo \"status $?\"\n";
  PrivateTmpResult run = runInPrivateTmp(stubUnderTest(), {}, tmp);
  EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
  const std::string expected =
      noPackageHint(stubUnderTest()).replace(4, stubUnderTest().size(), "/tmp/in/sfx_stub") +
      "status 252\n-E- Failed to create temporary directory\n"
      "-I- Cannot create files in /tmp: Read-only file system; use --sfx-extract-dir DIR with a directory on a file "
      "system you can write to\n"
      "-I- Please consider using the following options:\n" +
      OPTIONS_HELP + "SelfExtractor 1.0, ";
  EXPECT_EQ(run.process.out.substr(0, expected.size()), expected);
  EXPECT_TRUE(endsWith(run.process.out, "status 252\n")) << run.process.out;
  EXPECT_EQ(run.leftInTmp, std::vector<std::string>{});
  EXPECT_EQ(run.leftInIn, std::vector<std::string>{});
}
