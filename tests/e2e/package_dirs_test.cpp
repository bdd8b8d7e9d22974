// Where a whole package unpacks and what it leaves: a given extraction directory, extraction
// only, the stub's own failures. (An interrupt while the command runs: termination_test.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/package_run_fixture.h"
#include "support/private_tmp.h"

using e2e::announcement;
using e2e::checkOutput;
using e2e::PackageRun;
using e2e::reportedDir;
using e2e::toolOutput;

namespace {

const std::vector<std::string> PAYLOAD_TREE = {"ca-bundle.crt", "check", "data/", "data/notes.txt", "tool"};

}  // namespace

// A given directory holds the run: the extraction directory is made inside it and removed
// afterwards with archive.zip, the directory itself and what it held stay, and TEMP is
// the value as typed.
TEST_F(PackageRun, GivenExtractDirHoldsTheRunAndKeepsItsContents) {
  std::string package = makePackage("pkg", "tool %argv%");
  makeDirs(path("out/keep"));
  writeFile(path("out/keep/file"), "mine");
  writeFile(path("out/pkg-dir"), "not touched");
  const std::string out = realScratch + "/out";
  struct Case {
    std::string given, workingDir, extractionDir;
  } cases[] = {
      {"out", realScratch, out + "/pkg"},
      {"./out/", realScratch, out + "/pkg"},
      {".", out + "/keep", out + "/keep/pkg-dir"},
      {"./", out + "/keep", out + "/keep/pkg"},
      {"..", out + "/keep", out + "/pkg"},
      {out, "/", out + "/pkg"},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.workingDir = c.workingDir;
    options.environment = {"TEMP=/elsewhere"};
    ProcessResult result = runPackage(package, {"--sfx-extract-dir", c.given, "a"}, options);
    std::string dir = reportedDir(result.out);
    EXPECT_EQ(dir, c.extractionDir) << c.given;
    EXPECT_EQ(result.out, toolOutput({"a"}, dir, c.given)) << c.given;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(listTree(path("out")), (std::vector<std::string>{"keep/", "keep/file", "pkg-dir"})) << c.given;
    EXPECT_EQ(readFile(path("out/pkg-dir")), "not touched");
  }
}

// A directory given through a link on /proc means, to the shell that runs the commands,
// its own directory or descriptor rather than the stub's: the run works in the directory
// the path named to the stub, and so do the program's path and TEMP. One whose links
// name no directory, or another directory than the one it leads to (a removed one, whose
// link shows its old name and " (deleted)"), is refused with nothing made.
TEST_F(PackageRun, GivenExtractDirThroughProcIsTheDirectoryItNamesToTheStub) {
  std::string package = makePackage("pkg", "tool %argv%");
  makeDirs(path("out/keep"));
  writeFile(path("out/keep/file"), "mine");
  ASSERT_EQ(symlink("/proc/self/cwd/out", path("here").c_str()), 0);
  // Descriptors the stub inherits, without close-on-exec: one on out, and one on a
  // directory removed since, in whose old place stands one named as its link now reads.
  const int outFd = open(path("out").c_str(), O_RDONLY | O_DIRECTORY);
  makeDirs(path("gone"));
  const int goneFd = open(path("gone").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(outFd, 0);
  ASSERT_GE(goneFd, 0);
  ASSERT_EQ(rmdir(path("gone").c_str()), 0);
  const std::string lookAlike = path("gone (deleted)");
  makeDirs(lookAlike);
  const std::string out = realScratch + "/out";
  const std::string outByFd = "/dev/fd/" + std::to_string(outFd);
  const std::string goneByFd = "/dev/fd/" + std::to_string(goneFd);
  struct Case {
    std::string given, workingDir, err;
  } cases[] = {
      {"/proc/self/cwd", out, ""},
      {"/proc/thread-self/cwd/..", out + "/keep", ""},
      {outByFd, "/", ""},
      {"here", realScratch, ""},
      {goneByFd, "/",
       "-E- Refusing " + goneByFd + ": its links name " + realScratch +
           "/gone (deleted), which is not the directory it leads to; give that directory's own path\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    ProcessOptions options;
    options.workingDir = c.workingDir;
    ProcessResult result = runPackage(package, {"--sfx-extract-dir", c.given, "a"}, options);
    EXPECT_EQ(result.err, c.err);
    if (c.err.empty()) {
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(result.out, toolOutput({"a"}, out + "/pkg", out));
    } else {
      EXPECT_EQ(result.exitCode, 252);
      EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(listTree(path("out")), (std::vector<std::string>{"keep/", "keep/file"}));
    EXPECT_EQ(listTree(lookAlike), std::vector<std::string>{});
  }
  EXPECT_EQ(close(outFd), 0);
  EXPECT_EQ(close(goneFd), 0);
}

// The extraction directory's name is the package's base name, an extension cut off.
TEST_F(PackageRun, ExtractionDirIsNamedAfterThePackage) {
  std::string package = makePackage("update.bin", "tool");
  makeDirs(path("out"));
  ProcessResult result = runPackage(package, {"--sfx-extract-dir", path("out")});
  EXPECT_EQ(reportedDir(result.out), realScratch + "/out/update");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(listTree(path("out")), std::vector<std::string>{});
  result = runPackage(package, {});
  expectTemporaryDirRemoved(result, "update");
}

// The archive file and the extraction directory lie side by side in the working
// directory, so a base name that is the archive file's own is refused before anything is
// made. Given ".", the name gets its "-dir" and the package runs.
TEST_F(PackageRun, ABaseNameThatIsTheArchiveFilesIsRefusedUpFront) {
  std::string package = makePackage("archive.zip.run", "tool");
  makeDirs(path("out"));
  // The name as the stub was started; under a wrapper that is a copy's.
  const std::string refusalEnd = "archive.zip.run' gives the extraction directory the archive's name, archive.zip; "
                                 "rename the package\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--sfx-extract-dir", path("out")},
        std::vector<std::string>{"--sfx-extract-dir", path("out"), "--sfx-extract-only"}}) {
    ProcessResult result = runPackage(package, arguments);
    EXPECT_EQ(result.exitCode, 252) << arguments.size();
    EXPECT_EQ(result.err.rfind("-E- Program name '/", 0), 0u) << result.err;
    EXPECT_GE(result.err.size(), refusalEnd.size());
    EXPECT_EQ(result.err.substr(result.err.size() - std::min(result.err.size(), refusalEnd.size())), refusalEnd);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(listTree(path("out")), std::vector<std::string>{});
  }
  ProcessOptions options;
  options.workingDir = path("out");
  ProcessResult result = runPackage(package, {"--sfx-extract-dir", "."}, options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(reportedDir(result.out), realScratch + "/out/archive.zip-dir");
  EXPECT_EQ(listTree(path("out")), std::vector<std::string>{});
}

// Extraction only: the files stay, archive.zip goes, nothing runs, -h and -v say nothing.
// An empty extraction directory that stood there is used.
TEST_F(PackageRun, ExtractOnlyLeavesTheFilesAndRunsNothing) {
  std::string package = makePackage("pkg", "tool %argv%", "check");
  struct Case {
    std::vector<std::string> arguments;
    bool existing;
  } cases[] = {
      {{"--sfx-extract-only", "--sfx-extract-dir", "out"}, false},
      {{"--sfx-extract-dir", "out", "--sfx-extract-only", "-h", "-v", "-d", "dev0", "x"}, true},
  };
  for (const Case& c : cases) {
    removeScratchTree(path("out"));
    makeDirs(c.existing ? path("out/pkg") : path("out"));
    ProcessOptions options;
    options.workingDir = scratch;
    ProcessResult result = runPackage(package, c.arguments, options);
    EXPECT_EQ(result.out, "Extracting to " + realScratch + "/out/pkg ... Done\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
    std::vector<std::string> expected;
    for (const std::string& entry : PAYLOAD_TREE) expected.push_back("pkg/" + entry);
    expected.insert(expected.begin(), "pkg/");
    EXPECT_EQ(listTree(path("out")), expected);
    EXPECT_EQ(readFile(path("out/pkg/tool")), e2e::TOOL_SCRIPT);
    EXPECT_EQ(modeOf(path("out/pkg/tool")) & 0777, 0755u);
    EXPECT_EQ(readFile(path("out/pkg/ca-bundle.crt")), e2e::CA_BUNDLE);
  }
}

// The stub's own failures in a given directory: 252, no command, and the directory as it was
// (only the extraction directory the run made, and archive.zip, are removed).
TEST_F(PackageRun, OwnFailuresEndWith252AndLeaveTheGivenDirAsItWas) {
  std::string package = makePackage("pkg", "tool", "check");
  std::string truncated = path("cut");
  std::string bytes = readFile(package);
  writeFile(truncated, bytes.substr(0, bytes.size() - 1), 0755);
  makeDirs(path("out"));
  writeFile(path("out/pkg"), "a file where the extraction directory would go");
  makeDirs(path("out2"));
  struct Case {
    std::string package, baseName, given, err;
    std::vector<std::string> treeAfter;
  } cases[] = {
      {package, "pkg", path("out"),
       "-E- " + path("out") + "/pkg already exists and is not a directory; choose another directory\n",
       {"pkg"}},
      {truncated, "cut", path("out2"), "", {}},
      {package, "pkg", path("missing"), "", {}},
  };
  for (const Case& c : cases) {
    ProcessResult result = runPackage(c.package, {"--sfx-extract-dir", c.given});
    EXPECT_EQ(result.exitCode, 252) << c.package << " " << c.given;
    EXPECT_EQ(reportedDir(result.out), "") << "the command ran";
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err);
    }
    EXPECT_EQ(result.err.compare(0, 4, "-E- "), 0) << result.err;
    if (pathExists(c.given)) {
      EXPECT_EQ(listTree(c.given), c.treeAfter);
    }
  }
  EXPECT_NE(runPackage(truncated, {"--sfx-extract-dir", path("out2")}).err.find("-E- Failed to parse file\n"),
            std::string::npos);
  EXPECT_EQ(readFile(path("out/pkg")), "a file where the extraction directory would go");
}

// Runs each package in a private /tmp, so that the whole of /tmp after the run is this
// run's alone: nothing at all may be left there.
class PrivateTmpRun : public PackageRun {
 protected:
  void SetUp() override {
    PackageRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string why = privateTmpUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// Nothing is left under /tmp, whether the run succeeds, fails in the command, or fails in
// the stub after it made its temporary directory.
TEST_F(PrivateTmpRun, NothingIsLeftUnderTmp) {
  std::string good = makePackage("pkg", "tool %argv%", "check %device%");
  std::string missingProgram = makePackage("missing", "no-such-tool");
  if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "Info-ZIP zip is not installed";
  ASSERT_TRUE(makeCorruptPackage("corrupt"));
  std::string corrupt = path("corrupt");
  struct Case {
    std::string package;
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {good, {"-d", "dev0"}, 0},
      {good, {"-h"}, 0},
      {missingProgram, {}, 127},
      {good, {"--sfx-extract-dir", "/tmp/in"}, 0},
      {corrupt, {}, 252},
  };
  for (const Case& c : cases) {
    // Not named "pkg": an extraction directory made in /tmp/in would be the package.
    PrivateTmp tmp;
    tmp.packageName = "pkg.run";
    tmp.run = "/tmp/in/pkg.run \"$@\"";
    PrivateTmpResult run = runInPrivateTmp(c.package, c.arguments, tmp);
    EXPECT_EQ(run.process.exitCode, c.status) << c.package << "\n" << run.process.out << run.process.err;
    EXPECT_EQ(run.leftInTmp, std::vector<std::string>{}) << c.package;
    EXPECT_EQ(run.leftInIn, std::vector<std::string>{}) << c.package;
  }
}
