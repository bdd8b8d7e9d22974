// Faults of the machine, made for real: a full /tmp is a small tmpfs in a private mount
// namespace, a permission error is a run as user nobody, a vanished start directory is
// removed under the running stub. Every run must end with its documented status and
// message and leave nothing behind; the runs in a private /tmp list it afterwards.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

using namespace hostile;

namespace {

std::string incompressibleBytes(std::size_t size) { return noiseBytes(size, 7); }

class FaultInjectionTest : public ScratchDirTest {
 protected:
  void makePackage(std::vector<ZipEntrySpec> more, const std::string& command = REPORT_COMMAND) {
    writePackage(path("pkg"), zipBytes(path("z.zip"), reportPayload(std::move(more))), command);
  }
};

struct PrivateTmpCase {
  const char* name;
  std::vector<ZipEntrySpec> payload;
  PrivateTmp tmp;
  std::vector<std::string> arguments;
  int status;
  std::vector<std::string> stderrHas;
  std::vector<std::string> stdoutHas;
  bool commandRuns;
  std::vector<std::string> neitherHas = {};
};

PrivateTmp privateTmp(const std::string& options, const std::string& enter = "cd /tmp/in",
                      const std::string& run = "/tmp/in/pkg \"$@\"") {
  PrivateTmp tmp;
  tmp.mountOptions = options;
  tmp.enter = enter;
  tmp.run = run;
  return tmp;
}

}  // namespace

TEST_F(FaultInjectionTest, FaultsInAPrivateTmpEndCleanly) {
  std::string why = privateTmpUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  const std::vector<PrivateTmpCase> cases = {
      {"the disk fills while the archive is carved",
       {storedEntry("blob.bin", incompressibleBytes(3u << 20))},
       privateTmp("size=1m"),
       {},
       252,
       {"might be out of space\n", "\n-E- Failed to parse file\n"},
       {"-I- Not enough space in /tmp/sfxter_", "--sfx-extract-dir"},
       false},
      // The unpacking starts on what has arrived while the copy goes on; what it did and
      // would say is undone and unsaid when the copy then fails.
      {"the disk fills while the archive is carved, after its first entries were unpacked",
       {fileEntry("../outside", "x"), fileEntry("first.txt", "unpacked before the disk is full\n"),
        storedEntry("blob.bin", incompressibleBytes(12u << 20))},
       privateTmp("size=8m"),
       {},
       252,
       {"might be out of space\n", "\n-E- Failed to parse file\n"},
       {"-I- Not enough space in /tmp/sfxter_"},
       false,
       {"skipping", "outside"}},
      // Copied first, the archive would fit, and its entries not beside it. Copied while
      // unpacking, the zeros, which arrive at once, may fill the disk before the copy is
      // done (about one run in six here): the copy is made again once they are undone,
      // and the unpacking after it fails as it would have.
      {"the archive fits but not beside what it unpacks",
       {fileEntry("zeros.bin", std::string(64u << 20, '\0')), storedEntry("blob.bin", incompressibleBytes(12u << 20))},
       privateTmp("size=16m"),
       {},
       252,
       {"-E- No valid attachment found\n"},
       {"error in writing extracted file\n", "-I- Not enough space in /tmp/sfxter_"},
       false,
       {"might be out of space", "Failed to parse file"}},
      {"the disk fills while the archive is extracted",
       {fileEntry("zeros.bin", std::string(16u << 20, '\0'))},
       privateTmp("size=4m"),
       {},
       252,
       {"-E- No valid attachment found\n"},
       {"error in writing extracted file\n", "-I- Not enough space in /tmp/sfxter_", "--sfx-extract-dir"},
       false},
      {"/tmp is mounted noexec",
       {},
       privateTmp("size=64m,noexec"),
       {},
       126,
       {},
       {"-I- /tmp is mounted noexec", "--sfx-extract-dir"},
       false},
      {"/tmp is full when the temporary directory is made",
       {},
       privateTmp("size=64m,nr_inodes=2"),
       {},
       252,
       {"-E- Failed to create temporary directory\n"},
       {"-I- Cannot create files in /tmp: No space left on device (no free inodes); use --sfx-extract-dir DIR "
        "with a directory on a file system you can write to\n-I- Please consider using the following options:\n"},
       false},
      {"/tmp has no inode left for the archive",
       {},
       privateTmp("size=64m,nr_inodes=4"),
       {},
       252,
       {"-E- Failed to open file /tmp/sfxter_", "/archive.zip\n\n-E- Failed to parse file\n"},
       {"-I- Cannot create files in /tmp/sfxter_", ": No space left on device (no free inodes); use --sfx-extract-dir DIR"},
       false},
      {"/tmp is read-only",
       {},
       [] {
         PrivateTmp tmp;
         tmp.prepare = "mount -o remount,ro /tmp";
         return tmp;
       }(),
       {},
       252,
       {"-E- Failed to create temporary directory\n"},
       {"-I- Cannot create files in /tmp: Read-only file system; use --sfx-extract-dir DIR with a directory on a file "
        "system you can write to\n-I- Please consider using the following options:\n"},
       false},
      {"/tmp is not writable for the user",
       {},
       privateTmp("size=64m,mode=0755", "cd /tmp/in",
                  "setpriv --reuid=nobody --regid=nogroup --clear-groups /tmp/in/pkg \"$@\""),
       {},
       252,
       {"-E- Failed to create temporary directory\n"},
       {"-I- Cannot create files in /tmp: Permission denied; use --sfx-extract-dir DIR"},
       false},
      {"the start directory is gone before the start",
       {},
       privateTmp("size=64m", "mkdir /tmp/in/gone && cd /tmp/in/gone && rmdir /tmp/in/gone"),
       {},
       252,
       {"-E- Failed to get CWD."},
       {},
       false},
  };
  for (const PrivateTmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    makePackage(c.payload);
    PrivateTmpResult run = runInPrivateTmp(path("pkg"), c.arguments, c.tmp);
    EXPECT_EQ(run.process.exitCode, c.status) << run.process.out << run.process.err;
    for (const std::string& text : c.stderrHas) EXPECT_TRUE(contains(run.process.err, text)) << run.process.err;
    for (const std::string& text : c.stdoutHas) EXPECT_TRUE(contains(run.process.out, text)) << run.process.out;
    for (const std::string& text : c.neitherHas) {
      EXPECT_FALSE(contains(run.process.out + run.process.err, text)) << run.process.out << run.process.err;
    }
    EXPECT_EQ(contains(run.process.out, "pwd="), c.commandRuns) << run.process.out;
    EXPECT_EQ(run.leftInTmp, std::vector<std::string>{}) << "left behind in /tmp";
  }
}

// The command removes the directory the stub has to return to: status 1 and the message,
// and the clean-up happens all the same.
TEST_F(FaultInjectionTest, StartDirectoryRemovedByTheCommand) {
  std::string why = privateTmpUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  writePackage(path("pkg"),
               zipBytes(path("z.zip"), {fileEntry("rmstart.sh", "#!/bin/sh\nrmdir \"$1\" && echo removed\n", 0100755)}),
               "rmstart.sh %argv%");
  PrivateTmpResult run = runInPrivateTmp(path("pkg"), {"/tmp/in/start"},
                                         privateTmp("size=64m", "mkdir /tmp/in/start && cd /tmp/in/start"));
  EXPECT_EQ(run.process.exitCode, 1) << run.process.out << run.process.err;
  EXPECT_EQ(run.process.out, "removed\n");
  EXPECT_EQ(run.process.err, "-E- Failed to change directory.\n");
  EXPECT_EQ(run.leftInTmp, std::vector<std::string>{});
}

// The command unmounts the file system it was started from: the stub itself stands
// elsewhere while its commands run, so nothing of the run keeps it busy.
TEST_F(FaultInjectionTest, StartDirectoryUnmountedByTheCommand) {
  std::string why = privateTmpUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string script = "#!/bin/sh\numount \"$1\" && echo unmounted\n";
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("unmount.sh", script, 0100755)}), "unmount.sh %argv%");
  PrivateTmpResult run = runInPrivateTmp(
      path("pkg"), {"/tmp/in/start"},
      privateTmp("size=64m", "mkdir /tmp/in/start && mount -t tmpfs tmpfs /tmp/in/start",
                 "(cd /tmp/in/start && exec /tmp/in/pkg \"$@\")"));
  EXPECT_EQ(run.process.exitCode, 0) << run.process.out << run.process.err;
  EXPECT_EQ(run.process.out, "unmounted\n");
  EXPECT_EQ(run.process.err, "");
  EXPECT_EQ(run.leftInTmp, std::vector<std::string>{});
}

// An archive of more entries than the structure check keeps in memory, on a /tmp with room
// for the archive but not for the list of where its entries lie: an error line, 252, and
// nothing left behind.
TEST_F(FaultInjectionTest, TheDiskFillsWhileALargeArchiveIsChecked) {
  std::string why = privateTmpUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 70000; ++i) entries.push_back(storedEntry("d/f" + std::to_string(i), ""));
  const std::string zip = zipBytes(path("z.zip"), reportPayload(entries));
  writePackage(path("pkg"), zip, REPORT_COMMAND);
  // The list's first 1.5 MiB go at once; half a mebibyte is left beside the archive.
  PrivateTmpResult run =
      runInPrivateTmp(path("pkg"), {}, privateTmp("size=" + std::to_string(zip.size() + (512u << 10))));
  EXPECT_EQ(run.process.exitCode, 252) << run.process.out << run.process.err;
  EXPECT_TRUE(contains(run.process.err, "-E- The archive cannot be checked: the list of where its entries lie "
                                        "cannot be kept in /tmp/sfxter_"))
      << run.process.err;
  EXPECT_TRUE(contains(run.process.err, ": No space left on device\n-E- No valid attachment found\n"))
      << run.process.err;
  EXPECT_FALSE(contains(run.process.out, "pwd=")) << run.process.out;
  EXPECT_EQ(run.leftInTmp, std::vector<std::string>{}) << "left behind in /tmp";

  // The generator keeps that list in /tmp, and says the same when it has no room there.
  // It runs from a copy outside /tmp: the private /tmp hides a build tree that lies there.
  char copyDir[] = "/var/tmp/sfx-gen-XXXXXX";
  ASSERT_NE(mkdtemp(copyDir), nullptr);
  const std::string gen = std::string(copyDir) + "/kuv_fwsfx_gen";
  writeFile(gen, readFile(generatorUnderTest()), 0755);
  run = runInPrivateTmp(path("pkg"), {},
                        privateTmp("size=256k", "cd /tmp/in",
                                   gen + " verify /tmp/in/pkg; echo verify=$?; " + gen +
                                       " list /tmp/in/pkg >/dev/null; echo list=$?"));
  EXPECT_EQ(run.process.out, "verify=1\nlist=1\n");
  const std::string cannot = "'/tmp/in/pkg': the archive cannot be checked: the list of where its entries lie "
                             "cannot be kept in /tmp: No space left on device\n";
  EXPECT_EQ(run.process.err, "-E- verify: " + cannot + "-E- list: " + cannot);
  EXPECT_EQ(run.leftInTmp, std::vector<std::string>{}) << "left behind in /tmp";
  removeScratchTree(copyDir);
}

// Twenty runs at once from one shell: each gets a directory of its own, and every one is
// gone afterwards.
TEST_F(FaultInjectionTest, TwentyPackagesAtOnceEachCleanUp) {
  std::string why = privateTmpUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  makePackage({fileEntry("data.bin", incompressibleBytes(256u << 10))});
  const std::string run =
      "pids=; for i in $(seq 20); do /tmp/in/pkg run-$i >/tmp/in/out.$i 2>&1 & pids=\"$pids $!\"; done; "
      "failed=0; for p in $pids; do wait $p || failed=$((failed + 1)); done; "
      "cat /tmp/in/out.*; test $failed = 0";
  PrivateTmpResult result = runInPrivateTmp(path("pkg"), {}, privateTmp("size=256m", "cd /tmp/in", run));
  EXPECT_EQ(result.process.exitCode, 0) << result.process.out;
  const std::vector<std::string> reported = reportedDirs(result.process.out, REPORT_MARKER);
  const std::set<std::string> dirs(reported.begin(), reported.end());
  EXPECT_EQ(dirs.size(), 20u) << result.process.out;
  for (const std::string& dir : dirs) EXPECT_EQ(dir.rfind("/tmp/sfxter_", 0), 0u) << dir;
  EXPECT_EQ(result.leftInTmp, std::vector<std::string>{});
}

// --sfx-extract-dir names a directory user nobody cannot write: the extraction directory
// cannot be made, the run ends with 252 and the given directory stays as it was.
TEST_F(FaultInjectionTest, ExtractDirNobodyCannotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the stub as user nobody";
  makePackage({});
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  makeDirs(path("given"), 0755);
  ProcessResult result =
      runProcess("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", path("pkg"),
                                      "--sfx-extract-dir", path("given")},
                 ProcessOptions{scratch, {}, {}, "", ""});
  if (result.exitCode == 127 || contains(result.err, "setpriv:")) GTEST_SKIP() << "setpriv refused: " << result.err;
  EXPECT_EQ(result.exitCode, 252) << result.out << result.err;
  EXPECT_EQ(result.err, "-E- Failed to create directory " + path("given") + "/pkg: Permission denied\n");
  EXPECT_FALSE(contains(result.out, "pwd="));
  EXPECT_EQ(listDir(path("given")), std::vector<std::string>{});
}

// SIGKILL cannot be caught: nothing cleans up. What stays is the run's temporary
// directory, /tmp/sfxter_XXXXXX, holding archive.zip and the extraction directory with
// the unpacked payload; the command the stub started lives on as an orphan.
TEST_F(FaultInjectionTest, KilledWithSigkillLeavesItsTemporaryDirectory) {
  makePackage({fileEntry("sleeper.sh", "#!/bin/sh\necho $$ >\"$1.pid\"\npwd >\"$1.part\" && mv \"$1.part\" \"$1\"\nexec sleep 60\n", 0100755)},
              "sleeper.sh %argv%");
  RunningProcess stub = startProcess(path("pkg"), {path("where")}, path("out"), path("err"));
  ASSERT_TRUE(waitForPath(path("where"), 60, stub)) << readFile(path("err"));
  ASSERT_EQ(kill(stub.pid, SIGKILL), 0);
  ProcessResult result = waitProcess(stub);
  EXPECT_EQ(result.termSignal, SIGKILL);

  std::string extractionDir = readFile(path("where"));
  extractionDir.erase(extractionDir.find_last_not_of('\n') + 1);
  const std::string workDir = extractionDir.substr(0, extractionDir.rfind('/'));
  EXPECT_EQ(workDir.rfind("/tmp/sfxter_", 0), 0u) << workDir;
  EXPECT_EQ(listDir(workDir), (std::vector<std::string>{"archive.zip", "pkg"}));
  EXPECT_TRUE(pathExists(extractionDir + "/sleeper.sh"));
  // The orphaned command: the sleep that replaced the script's shell keeps its pid.
  const pid_t orphan = static_cast<pid_t>(std::stol(readFile(path("where.pid"))));
  EXPECT_EQ(kill(orphan, SIGKILL), 0);
  removeScratchTree(workDir);
}

// A file size limit (ulimit -f) fails the write past it, whichever file reaches it first,
// as a full disk fails it: the run reports it, leaves nothing, and never runs a payload
// it could not unpack. The command itself still meets the limit as it would without the
// stub: its write past the limit ends it by SIGXFSZ, or fails when the stub was started
// with the signal ignored.
TEST_F(FaultInjectionTest, AFileSizeLimitFailsTheRunCleanly) {
  struct Case {
    const char* name;
    std::vector<ZipEntrySpec> payload;
    std::string command;
    std::size_t limitKiB;
    int status;
    std::string errHas;
    std::string outHas;
    bool signalIgnored = false;  // SIGXFSZ, by the shell that starts the stub
  };
  const std::vector<Case> cases = {
      {"the archive is larger than the limit",
       {storedEntry("blob.bin", incompressibleBytes(3u << 20))},
       REPORT_COMMAND,
       1024,
       252,
       "might be out of space\n",
       ""},
      {"an entry is larger than the limit, the archive is not",
       {storedEntry("blob.bin", incompressibleBytes(2u << 20)), fileEntry("zeros.bin", std::string(64u << 20, '\0'))},
       REPORT_COMMAND,
       4096,
       252,
       "-E- No valid attachment found\n",
       "error in writing extracted file\n"},
      {"the command writes past the limit",
       {fileEntry("big.sh", "#!/bin/sh\nhead -c 2097152 /dev/zero > \"$1/big\"\n", 0100755)},
       "big.sh %argv%",
       1024,
       128 + SIGXFSZ,
       "",
       ""},
      {"the command writes past the limit, the signal ignored when the stub started",
       {fileEntry("big.sh", "#!/bin/sh\nhead -c 2097152 /dev/zero > \"$1/big\"\n", 0100755)},
       "big.sh %argv%",
       1024,
       1,
       "File too large\n",
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writePackage(path("pkg"), zipBytes(path("z.zip"), reportPayload(c.payload)), c.command);
    makeDirs(path("work"));
    makeDirs(path("out"));
    const std::string script = std::string(c.signalIgnored ? "trap '' XFSZ; " : "") + "ulimit -f " +
                               std::to_string(c.limitKiB) +
                               " && \"$0\" --sfx-extract-dir \"$1\" \"$2\"; echo \"status=$?\"";
    ProcessResult result = runProcess("/bin/bash", {"-c", script, path("pkg"), path("work"), path("out")});
    EXPECT_TRUE(contains(result.out, "status=" + std::to_string(c.status) + "\n")) << result.out << result.err;
    EXPECT_TRUE(contains(result.err, c.errHas)) << result.err;
    EXPECT_TRUE(contains(result.out, c.outHas)) << result.out;
    EXPECT_FALSE(contains(result.out, "pwd=")) << "a payload it could not unpack was run";
    EXPECT_EQ(listDir(path("work")), std::vector<std::string>{}) << "left behind";
    removeScratchTree(path("work"));
    removeScratchTree(path("out"));
  }
}

// A low limit on open descriptors (ulimit -n) fails the unpacking exactly where it fails
// after a copy made first, never sooner: the copy made beside it holds no descriptor more
// than that unpacking does. The run to match is the same one under a file size limit far
// above the package's, which copies first.
TEST_F(FaultInjectionTest, ADescriptorLimitFailsWhereACopyMadeFirstFails) {
  makePackage({storedEntry("blob.bin", incompressibleBytes(3u << 20)), fileEntry("a.txt", "a\n"),
               fileEntry("b/c.txt", "c\n")});
  const auto runWith = [this](int descriptors, bool copiedFirst) {
    makeDirs(path("work"));
    const std::string script = "ulimit -n " + std::to_string(descriptors) + (copiedFirst ? " -f 4194304" : "") +
                               " && exec \"$0\" --sfx-extract-dir \"$1\" --sfx-extract-only";
    ProcessResult result = runProcess("/bin/bash", {"-c", script, path("pkg"), path("work")});
    std::string seen = std::to_string(result.exitCode) + "\n" + result.out + result.err;
    for (const std::string& name : listDir(path("work/pkg"))) seen += name + "\n";
    removeScratchTree(path("work"));
    return seen;
  };
  // Below 12 both are refused before they start (the test below).
  for (int descriptors = 12; descriptors <= 20; ++descriptors) {
    SCOPED_TRACE(descriptors);
    const std::string beside = runWith(descriptors, false);
    const std::string first = runWith(descriptors, true);
    // A sanitizer's own checks take descriptors too (the native test build's stub): when
    // they found none, the run says nothing about the stub's.
    if (contains(beside + first, "runtime error: ") || contains(beside + first, "Sanitizer")) continue;
    EXPECT_EQ(beside, first);
  }
}

// A low limit on open files (ulimit -n). Under the 12 a run needs (/bin/sh fails below
// it), the run is refused before it makes anything, with one line that says how to raise
// the limit. From 12 up it does its work and removes what it made: when it runs its
// command, unpacks into a given directory or only unpacks, with an archive copied first
// or one copied beside an unpacking on threads, and when that unpacking fails at its
// last entry, its threads' files open.
TEST_F(FaultInjectionTest, ALowLimitOnOpenFilesIsRefusedOrCleanedUpAfter) {
  std::string why = privateTmpUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  std::vector<ZipEntrySpec> many;
  for (int i = 0; i < 40; ++i) many.push_back(storedEntry("d/f" + std::to_string(i), incompressibleBytes(64u << 10)));
  many.push_back(storedEntry("blob.bin", incompressibleBytes(2u << 20)));
  std::vector<ZipEntrySpec> damaged = many;
  damaged.push_back(storedEntry("last.txt", "the last entry, damaged\n"));
  struct Payload {
    const char* name;
    std::vector<ZipEntrySpec> entries;
    bool unpacks;
  };
  const Payload payloads[] = {
      {"a small archive", {}, true},
      {"an archive over 1 MiB", many, true},
      {"an archive over 1 MiB, its last entry damaged", damaged, false},
  };
  struct Mode {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> given;  // the given directory, which stays
    bool extractOnly;
  };
  const Mode modes[] = {
      {"the default run", {}, {}, false},
      {"a run in a given directory", {"--sfx-extract-dir", "/tmp/x"}, {"/tmp/x"}, false},
      {"an extract-only run", {"--sfx-extract-dir", "/tmp/x", "--sfx-extract-only"}, {"/tmp/x"}, true},
  };
  for (const Payload& payload : payloads) {
    const std::string zip = zipBytes(path("z.zip"), reportPayload(payload.entries));
    std::string bytes = zip;
    if (!payload.unpacks) {
      const std::string::size_type at = bytes.rfind("damaged\n");
      ASSERT_NE(at, std::string::npos);
      bytes[at] ^= 0x20;  // the stored bytes no longer match their CRC-32
    }
    writePackage(path("pkg"), bytes, REPORT_COMMAND);
    // What an extract-only run leaves: the given directory and all the archive holds.
    std::set<std::string> unpacked = {"/tmp/x", "/tmp/x/pkg"};
    for (const ZipEntrySpec& entry : reportPayload(payload.entries)) {
      for (std::string::size_type slash = entry.name.find('/'); slash != std::string::npos;
           slash = entry.name.find('/', slash + 1)) {
        unpacked.insert("/tmp/x/pkg/" + entry.name.substr(0, slash));
      }
      unpacked.insert("/tmp/x/pkg/" + entry.name);
    }
    for (const Mode& mode : modes) {
      if (mode.extractOnly && !payload.unpacks) continue;  // what it unpacked before the damage is the user's
      for (int limit : {3, 4, 5, 11, 12, 16}) {
        SCOPED_TRACE(std::string(payload.name) + ", " + mode.name + ", ulimit -n " + std::to_string(limit));
        PrivateTmp tmp = privateTmp("size=64m", "cd /tmp/in",
                                    "sh -c 'ulimit -n " + std::to_string(limit) +
                                        " && exec \"$0\" \"$@\"' /tmp/in/pkg \"$@\"");
        tmp.prepare = mode.given.empty() ? "" : "mkdir /tmp/x";
        PrivateTmpResult run = runInPrivateTmp(path("pkg"), mode.arguments, tmp);
        // A stub linked dynamically (the native test build's) is not even loaded under the
        // lowest limits, its loader having no descriptor for its libraries; the static
        // product is, and is refused.
        if (contains(run.process.err, "error while loading shared libraries")) continue;
        if (limit < 12) {
          EXPECT_EQ(run.process.exitCode, 252);
          EXPECT_EQ(run.process.out, "");
          EXPECT_EQ(run.process.err, "-E- The limit on open files is " + std::to_string(limit) +
                                         "; a run needs at least 12: raise it with 'ulimit -n 12'\n");
          EXPECT_EQ(run.leftInTmp, mode.given) << "made before the refusal";
        } else if (!payload.unpacks) {
          EXPECT_EQ(run.process.exitCode, 252) << run.process.out << run.process.err;
          EXPECT_TRUE(contains(run.process.err, "-E- No valid attachment found\n")) << run.process.err;
          EXPECT_EQ(run.leftInTmp, mode.given) << "left behind";
        } else if (mode.extractOnly) {
          EXPECT_EQ(run.process.exitCode, 0) << run.process.out << run.process.err;
          EXPECT_EQ(run.process.out, "Extracting to /tmp/x/pkg ... Done\n");
          EXPECT_EQ(run.leftInTmp, std::vector<std::string>(unpacked.begin(), unpacked.end()));
        } else {
          EXPECT_EQ(run.process.exitCode, 0) << run.process.out << run.process.err;
          EXPECT_EQ(run.process.err, "");
          EXPECT_TRUE(contains(run.process.out, "./blob.bin\n") == !payload.entries.empty()) << run.process.out;
          EXPECT_EQ(run.leftInTmp, mode.given) << "left behind";
        }
        EXPECT_EQ(run.leftInIn, std::vector<std::string>{});
      }
    }
  }
}

// Where neither fault happened, the hints stay silent: a command that ends with 126 on a
// file system that allows programs. (A damaged archive on a disk with room: the damaged
// archive table of hostile_archive_test, which compares the whole output.)
TEST_F(FaultInjectionTest, NoHintWithoutItsFault) {
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("exit126.sh", "#!/bin/sh\nexit 126\n", 0100755)}),
               "exit126.sh");
  ProcessResult ran = runProcess(path("pkg"), {}, ProcessOptions{scratch, {}, {}, "", ""});
  EXPECT_EQ(ran.exitCode, 126) << ran.err;
  EXPECT_FALSE(contains(ran.out, "-I- ")) << ran.out;
}

// The command leaves a tree nested deeper than the system's path limit counted from "/"
// (built bottom up, so each step is short): the clean-up still removes the whole
// temporary directory.
TEST_F(FaultInjectionTest, TreeDeeperThanThePathLimitIsRemoved) {
  const std::string script =
      "#!/bin/sh\n"
      "echo \"pwd=$(pwd)\"\n"
      "step=$(printf '%0200d' 0)\n"
      "mkdir t && echo leaf >t/leaf || exit 9\n"
      "for i in $(seq 40); do mkdir n && mv t \"n/$step\" && mv n t || exit 9; done\n";
  makePackage({fileEntry("deep.sh", script, 0100755)}, "deep.sh");
  ProcessResult result = runProcess(path("pkg"), {}, ProcessOptions{scratch, {}, {}, "", ""});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::string extractionDir = reportedDir(result.out);
  const std::string workDir = extractionDir.substr(0, extractionDir.rfind('/'));
  ASSERT_EQ(workDir.rfind("/tmp/sfxter_", 0), 0u) << result.out;
  EXPECT_FALSE(pathExists(workDir)) << "left behind";
  (void)runProcess("/bin/rm", {"-rf", workDir});  // what a failed clean-up left
}
