// Real signals sent to a running stub. SIGTERM and SIGHUP end a run in any phase through
// its finish: a running command gets the same signal, the stub waits for it, cleans up
// and ends with 128 + the signal. SIGINT and SIGQUIT do the same while no command runs;
// while one runs, the stub ignores them and the command's status counts.

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

using namespace hostile;

namespace {

// Says where it runs, then waits until the test lets it go ("$1.go") and ends with 7.
const char WAITER[] =
    "#!/bin/sh\n"
    "echo $$ >\"$1.pid\"\n"
    "pwd >\"$1.part\" && mv \"$1.part\" \"$1\"\n"
    "while [ ! -e \"$1.go\" ]; do sleep 0.02; done\n"
    "exit 7\n";

class TerminationTest : public ScratchDirTest {
 protected:
  void TearDown() override {
    // Lets any command that outlived its shell end.
    writeFile(path("where.go"), "");
    ScratchDirTest::TearDown();
  }

  RunningProcess startWaiter() {
    writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("waiter.sh", WAITER, 0100755)}), "waiter.sh %argv%");
    return startProcess(path("pkg"), {path("where")}, path("out"), path("err"));
  }

  // The extraction directory the waiting command reported.
  std::string reportedExtractionDir() {
    std::string dir = readFile(path("where"));
    return dir.substr(0, dir.find('\n'));
  }
};

}  // namespace

TEST_F(TerminationTest, TermAndHangupDuringTheCommandReachItAndCleanUp) {
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    RunningProcess stub = startWaiter();
    ASSERT_TRUE(waitForPath(path("where"), 60, stub)) << readFile(path("err"));
    const std::string extractionDir = reportedExtractionDir();
    const std::string workDir = extractionDir.substr(0, extractionDir.rfind('/'));
    ASSERT_EQ(workDir.rfind("/tmp/sfxter_", 0), 0u) << workDir;
    ASSERT_EQ(kill(stub.pid, signalNumber), 0);
    ProcessResult result = waitProcess(stub);
    EXPECT_EQ(result.exitCode, 128 + signalNumber) << result.out << result.err;
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_FALSE(pathExists(workDir)) << "left behind";
    for (const char* name : {"where", "where.pid", "out", "err"}) (void)unlink(path(name).c_str());
  }
}

TEST_F(TerminationTest, InterruptAndQuitDuringTheCommandAreIgnored) {
  for (int signalNumber : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signalNumber));
    RunningProcess stub = startWaiter();
    ASSERT_TRUE(waitForPath(path("where"), 60, stub)) << readFile(path("err"));
    const std::string extractionDir = reportedExtractionDir();
    const std::string workDir = extractionDir.substr(0, extractionDir.rfind('/'));
    ASSERT_EQ(kill(stub.pid, signalNumber), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    writeFile(path("where.go"), "");
    ProcessResult result = waitProcess(stub);
    EXPECT_EQ(result.exitCode, 7) << result.out << result.err;
    EXPECT_FALSE(pathExists(workDir)) << "left behind";
    for (const char* name : {"where", "where.pid", "where.go", "out", "err"}) (void)unlink(path(name).c_str());
  }
}

// A payload big enough that extraction is still running when the signal comes: every
// one of the four ends the run at once, before any command. Under --sfx-extract-only the
// partly filled extraction directory stays, as after any failed extraction, which shows
// that the walk stopped early; archive.zip goes. Without it the directory goes too.
TEST_F(TerminationTest, AnySignalDuringExtractionEndsTheRunCleanly) {
  std::vector<ZipEntrySpec> entries = {fileEntry("report.sh", "#!/bin/sh\necho \"pwd=$(pwd)\"\n", 0100755)};
  const std::string block(8u << 20, '\0');
  for (int i = 0; i < 150; ++i) entries.push_back(fileEntry("part-" + std::to_string(i), block));
  writePackage(path("pkg"), zipBytes(path("z.zip"), entries), REPORT_COMMAND);
  struct Case {
    int signalNumber;
    bool extractOnly;
  };
  for (Case c : {Case{SIGTERM, true}, Case{SIGHUP, true}, Case{SIGINT, true}, Case{SIGQUIT, true},
                 Case{SIGTERM, false}, Case{SIGINT, false}}) {
    SCOPED_TRACE(std::string(strsignal(c.signalNumber)) + (c.extractOnly ? ", extract only" : ""));
    makeDirs(path("work"));
    std::vector<std::string> arguments = {"--sfx-extract-dir", path("work")};
    if (c.extractOnly) arguments.push_back("--sfx-extract-only");
    RunningProcess stub = startProcess(path("pkg"), arguments, path("out"), path("err"));
    ASSERT_TRUE(waitForPath(path("work/pkg/part-1"), 60, stub)) << readFile(path("err"));
    ASSERT_EQ(kill(stub.pid, c.signalNumber), 0);
    ProcessResult result = waitProcess(stub);
    EXPECT_EQ(result.exitCode, 128 + c.signalNumber) << result.out << result.err;
    EXPECT_FALSE(contains(result.out, "pwd=")) << "the command ran after the signal";
    EXPECT_FALSE(contains(result.err, "No valid attachment")) << "a signal is no damaged payload";
    if (c.extractOnly) {
      EXPECT_EQ(result.out, "Extracting to " + path("work") + "/pkg ...\n") << "the line must be closed";
      EXPECT_EQ(listDir(path("work")), std::vector<std::string>{"pkg"});
      EXPECT_FALSE(pathExists(path("work/pkg/part-100"))) << "extraction went on after the signal";
    } else {
      EXPECT_EQ(listDir(path("work")), std::vector<std::string>{}) << "left behind";
    }
    removeScratchTree(path("work"));
  }
}

// The same while the archive is being carved out of the package.
TEST_F(TerminationTest, TermDuringCarvingEndsTheRunCleanly) {
  std::string blob(96u << 20, '\0');
  std::uint32_t state = 1;
  for (char& byte : blob) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  ZipEntrySpec stored = fileEntry("blob.bin", blob);
  stored.deflate = false;
  writePackage(path("pkg"), zipBytes(path("z.zip"), reportPayload({stored})), REPORT_COMMAND);
  blob.clear();
  makeDirs(path("work"));
  RunningProcess stub = startProcess(path("pkg"), {"--sfx-extract-dir", path("work")}, path("out"), path("err"));
  ASSERT_TRUE(waitForPath(path("work/archive.zip"), 60, stub)) << readFile(path("err"));
  ASSERT_EQ(kill(stub.pid, SIGTERM), 0);
  ProcessResult result = waitProcess(stub);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out << result.err;
  EXPECT_FALSE(contains(result.out, "pwd="));
  EXPECT_EQ(listDir(path("work")), std::vector<std::string>{}) << "left behind";
}

// A reader that has gone away (a pager quit, "| head") closes the stub's standard
// output. Writing the extra-tool announcement there must not end the stub before its
// clean-up: the run goes on, the commands keep their usual signal handling.
TEST_F(TerminationTest, ClosedStandardOutputDoesNotEndTheRun) {
  const std::vector<ZipEntrySpec> entries = {
      fileEntry("main.sh", "#!/bin/sh\necho \"pwd=$(pwd)\" >&2\nsleep 0.2\n", 0100755),
      fileEntry("extra.sh", "#!/bin/sh\nexit 5\n", 0100755),
  };
  writePackage(path("pkg"), zipBytes(path("z.zip"), entries), "main.sh", "extra.sh");
  ProcessResult result =
      runProcess("/bin/sh", {"-c", "{ \"$1\"; echo \"stub=$?\" >&2; } | true", "sh", path("pkg")});
  const std::string extractionDir = reportedDir(result.err);
  const std::string workDir = extractionDir.substr(0, extractionDir.rfind('/'));
  ASSERT_EQ(workDir.rfind("/tmp/sfxter_", 0), 0u) << result.err;
  EXPECT_TRUE(contains(result.err, "stub=5\n")) << result.err;
  EXPECT_FALSE(pathExists(workDir)) << "left behind";
  (void)runProcess("/bin/rm", {"-rf", workDir});  // what a killed stub left
}
