// An installer that binds a directory into its own extraction directory (a data
// partition, /dev, a target root) and then fails or is stopped: the run's clean-up must
// not empty what is mounted there. The mount and all it holds stay, so do the
// directories that hold it, everything else the run made goes, one line names the mount
// point, and the status is the one the run had. The bound directory lies on the file
// system of the extraction directory, where the device number cannot tell a mount.

#include <signal.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hostile_package.h"
#include "support/scratch_dir.h"

using namespace hostile;

namespace {

// Binds $1 to root/target of its directory, says where it runs, then fails; with "wait"
// as $2 it first waits (in a child, whose PID it notes with its own) to be ended.
const char BINDER[] =
    "#!/bin/sh\n"
    "mkdir -p root/target && mount --bind \"$1\" root/target || exit 99\n"
    "echo \"pwd=$(pwd)\"\n"
    "if [ \"$2\" = wait ]; then\n"
    "  sleep 300 & echo $$ $! >/tmp/in/binder.pids\n"
    "  : >/tmp/in/mounted\n"
    "  wait\n"
    "fi\n"
    "exit 1\n";

constexpr int BOUND_FILES = 22;

// Makes DIR with the files the binder binds.
std::string makeBoundDir(const std::string& dir) {
  return "mkdir -p " + dir + " && for i in $(seq " + std::to_string(BOUND_FILES) + "); do echo \"file $i\" >" + dir +
         "/f$i; done";
}

// After the run: every mount below /tmp but /tmp/in, each named ("mounted:PATH") and then
// unmounted, and the PIDs the binder noted; the status stays the stub's.
const char AFTER_THE_RUN[] =
    "for m in $(awk '$5 ~ \"^/tmp/.\" && $5 != \"/tmp/in\" { print $5 }' /proc/self/mountinfo); do\n"
    "  echo \"mounted:$m\"; umount \"$m\" || echo \"cannot unmount $m\"\n"
    "done\n"
    "if [ -e /tmp/in/binder.pids ]; then echo \"pids:$(cat /tmp/in/binder.pids)\"; fi\n"
    "rm -f /tmp/in/binder.pids /tmp/in/mounted\n"
    "(exit $status)\n";

// Runs the package to its end.
const char RUN_TO_ITS_END[] = "/tmp/in/pkg \"$@\"; status=$?\n";

// Starts the package, waits for the binder's marker (or the stub's end) and sends the
// stub SIGTERM.
const char RUN_AND_TERMINATE[] =
    "/tmp/in/pkg \"$@\" & pid=$!\n"
    "while [ ! -e /tmp/in/mounted ] && kill -0 $pid 2>/dev/null; do sleep 0.01; done\n"
    "kill -TERM $pid; wait $pid; status=$?\n";

struct MountCase {
  const char* name;
  std::vector<std::string> arguments;  // the binder's first argument is the bound directory
  std::string boundDir;
  bool inTmp;  // the run's directory is its own under /tmp, else /tmp/in/work
};

const std::vector<MountCase>& mountCases() {
  static const std::vector<MountCase> cases = {
      {"its own directory under /tmp", {"/tmp/data"}, "/tmp/data", true},
      {"--sfx-extract-dir", {"--sfx-extract-dir", "/tmp/in/work", "/tmp/in/data"}, "/tmp/in/data", false},
  };
  return cases;
}

class MountInside : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (HasFatalFailure()) return;
    std::string why = privateTmpUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    writePackage(path("pkg"),
                 zipBytes(path("z.zip"), {fileEntry("binder.sh", BINDER, 0100755), fileEntry("root/beside.txt", "x"),
                                          fileEntry("other/deep/f.txt", "y")}),
                 "binder.sh %argv%");
  }

  // Runs the case (`run`, then AFTER_THE_RUN) and checks what every case shares; the run's
  // output is left for the caller.
  PrivateTmpResult runCase(const MountCase& c, const std::vector<std::string>& more, const std::string& run,
                           int status) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), more.begin(), more.end());
    PrivateTmp tmp;
    tmp.prepare = makeBoundDir(c.boundDir) + (c.inTmp ? "" : " && mkdir /tmp/in/work");
    tmp.run = run + AFTER_THE_RUN;
    PrivateTmpResult result = runInPrivateTmp(path("pkg"), arguments, tmp);
    const std::string& out = result.process.out;
    EXPECT_EQ(result.process.exitCode, status) << out << result.process.err;
    const std::string extractionDir = reportedDir(out);
    EXPECT_FALSE(extractionDir.empty()) << "the binder did not run: " << out << result.process.err;
    const std::string target = extractionDir + "/root/target";
    EXPECT_EQ(result.process.err,
              "-E- " + target + " is a mount point: left mounted and untouched, with the directories that hold it\n");
    EXPECT_TRUE(contains(out, "\nmounted:" + target + "\n")) << "no longer mounted after the run: " << out;

    // What stays: the bound files, and the directories that held the mount, now empty.
    std::vector<std::string> bound = {c.boundDir};
    for (int i = 1; i <= BOUND_FILES; ++i) bound.push_back(c.boundDir + "/f" + std::to_string(i));
    const std::string workDir = extractionDir.substr(0, extractionDir.rfind('/'));
    std::vector<std::string> left = bound;
    for (const std::string& holder : {workDir, extractionDir, extractionDir + "/root", target}) left.push_back(holder);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(c.inTmp ? result.leftInTmp : result.leftInIn, left);
    EXPECT_EQ(c.inTmp ? result.leftInIn : result.leftInTmp, std::vector<std::string>{});
    return result;
  }
};

// The PIDs after "pids:" in the run's output.
std::vector<pid_t> notedPids(const std::string& out) {
  std::vector<pid_t> pids;
  const std::string::size_type at = out.find("pids:");
  if (at == std::string::npos) return pids;
  std::istringstream words(out.substr(at + 5, out.find('\n', at) - at - 5));
  for (long pid; words >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

}  // namespace

TEST_F(MountInside, LeftWhenTheCommandFails) {
  for (const MountCase& c : mountCases()) {
    SCOPED_TRACE(c.name);
    PrivateTmpResult result = runCase(c, {}, RUN_TO_ITS_END, 1);
    EXPECT_EQ(result.process.out.find("pwd="), 0u) << result.process.out;
  }
}

// SIGTERM while the binder waits: the stub ends it and its child, and its finish treats
// the mount as after a failure.
TEST_F(MountInside, LeftOnTermination) {
  for (const MountCase& c : mountCases()) {
    SCOPED_TRACE(c.name);
    PrivateTmpResult result = runCase(c, {"wait"}, RUN_AND_TERMINATE, 128 + SIGTERM);
    const std::vector<pid_t> pids = notedPids(result.process.out);
    EXPECT_EQ(pids.size(), 2u) << result.process.out;
    for (pid_t pid : pids) EXPECT_FALSE(processExists(pid)) << "process " << pid << " outlived the stub";
  }
}

namespace {

// Runs its first argument (a mount), says where it runs, then fails.
const char MOUNTER[] =
    "#!/bin/sh\n"
    "echo \"pwd=$(pwd)\"\n"
    "eval \"$1\" || exit 99\n"
    "exit 1\n";

// A mount the command makes on one of the directories the run's finish goes through with
// --sfx-extract-dir /tmp/in/work, not inside them.
struct MountOnCase {
  const char* name;
  std::string prepare;  // run in /tmp before the package
  std::string mount;    // the command's argument, run in the extraction directory
  std::string mountPoint;
  std::vector<std::string> leftInIn;  // once it is unmounted
};

const std::vector<MountOnCase>& mountOnCases() {
  static const std::vector<MountOnCase> cases = {
      // What the run made in the given directory lies hidden; what now shows there is
      // another directory's, its archive.zip among it.
      {"on the given directory",
       "mkdir /tmp/in/work /tmp/in/data && echo precious >/tmp/in/data/archive.zip",
       "mount --bind /tmp/in/data /tmp/in/work",
       "/tmp/in/work",
       {"/tmp/in/data", "/tmp/in/data/archive.zip", "/tmp/in/work", "/tmp/in/work/archive.zip", "/tmp/in/work/pkg",
        "/tmp/in/work/pkg/kept.txt", "/tmp/in/work/pkg/mounter.sh"}},
      // The same directory, so the same device and inode: a mount all the same.
      {"the extraction directory on itself",
       "mkdir /tmp/in/work",
       "mount --bind \"$PWD\" \"$PWD\"",
       "/tmp/in/work/pkg",
       {"/tmp/in/work", "/tmp/in/work/pkg", "/tmp/in/work/pkg/kept.txt", "/tmp/in/work/pkg/mounter.sh"}},
  };
  return cases;
}

class MountOnRunDir : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (HasFatalFailure()) return;
    std::string why = privateTmpUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    writePackage(path("pkg"),
                 zipBytes(path("z.zip"), {fileEntry("mounter.sh", MOUNTER, 0100755), fileEntry("kept.txt", "x")}),
                 "mounter.sh %argv%");
  }
};

}  // namespace

// The finish neither goes into the mount nor removes by name what the mount now shows.
TEST_F(MountOnRunDir, LeftWhenTheCommandFails) {
  for (const MountOnCase& c : mountOnCases()) {
    SCOPED_TRACE(c.name);
    PrivateTmp tmp;
    tmp.prepare = c.prepare;
    tmp.run = std::string(RUN_TO_ITS_END) + "if [ -e /tmp/in/data ]; then echo \"data:$(cat /tmp/in/data/*)\"; fi\n" +
              AFTER_THE_RUN;
    PrivateTmpResult result = runInPrivateTmp(path("pkg"), {"--sfx-extract-dir", "/tmp/in/work", c.mount}, tmp);
    const std::string& out = result.process.out;
    EXPECT_EQ(result.process.exitCode, 1) << out << result.process.err;
    EXPECT_EQ(out.find("pwd=/tmp/in/work/pkg\n"), 0u) << out;
    EXPECT_EQ(
        result.process.err,
        "-E- " + c.mountPoint + " is a mount point: left mounted and untouched, with the directories that hold it\n");
    EXPECT_TRUE(contains(out, "\nmounted:" + c.mountPoint + "\n")) << out;
    if (contains(c.prepare, "/tmp/in/data")) {
      EXPECT_TRUE(contains(out, "\ndata:precious\n")) << out;
    }
    EXPECT_EQ(result.leftInIn, c.leftInIn);
    EXPECT_EQ(result.leftInTmp, std::vector<std::string>{});
  }
}
