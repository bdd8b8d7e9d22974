// Faults of the machine while create builds a package from a directory, made for real:
// a payload file its user may not read (a run as nobody), and a disk that fills (a small
// tmpfs in a private mount namespace) while the archive or the package is written. Each
// run ends with status 1 and a message that names what failed, and leaves nothing in the
// output directory, neither the package nor a temporary file, however much of the
// payload the compressing threads had in hand.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "generator/generator_test_util.h"
#include "support/child_run.h"
#include "support/other_user_watch.h"
#include "support/private_mount.h"
#include "support/scratch_dir.h"

namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;
constexpr int SKIPPED = 77;

class CreateFaultTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    stub = makeStub(path("stub"));
    makeDirs(path("payload/early"));
    writeFile(path("payload/tool"), "#!/bin/sh\n", 0755);
    // Work the threads have in hand when the fault comes: files before it and after it.
    for (int i = 0; i < 50; ++i) {
      writeFile(path("payload/early/") + std::to_string(i), std::string(3000 + static_cast<std::size_t>(i), 'e'));
    }
    writeFile(path("payload/zz-late.bin"), noiseBytes(6 * MIB, 3));
    makeDirs(path("out"));
    output = path("out/pkg");
  }

  std::vector<std::string> createArguments() const {
    return {"create", "--stub", stub, "--dir", path("payload"), "--cmd", "tool %argv%", "-o", output};
  }

  std::string stub, output;
};

TEST_F(CreateFaultTest, PayloadFileTheUserMayNotRead) {
  if (access("/usr/bin/setpriv", X_OK) != 0 || getuid() != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as nobody";
  }
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path("out").c_str(), 0777), 0);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a file packed whole", "secret\n"},
      {"a file packed in pieces", std::string(9 * MIB, 's')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path("payload/secret"), c.bytes, 0600);
    std::vector<std::string> arguments = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", generatorUnderTest()};
    std::vector<std::string> create = createArguments();
    arguments.insert(arguments.end(), create.begin(), create.end());
    ProcessResult result = runProcess("/usr/bin/setpriv", arguments);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err, "-E- Cannot open '" + realScratch + "/payload/secret': Permission denied\n");
    EXPECT_EQ(listDir(path("out")), std::vector<std::string>()) << "left behind";
  }
}

TEST_F(CreateFaultTest, DiskThatFills) {
  if (getuid() != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  struct Case {
    const char* what;
    const char* mountOptions;
    std::string messageStart;
    std::string messagePart;
  } cases[] = {
      // The archive of 6 MiB and more does not fit at all.
      {"while the archive is written", "size=2m",
       "-E- Cannot write 'zz-late.bin' into archive '" + path("out/.pkg.zip-"), "(minizip error "},
      // It fits, but not beside the package that holds it.
      {"while the package is written", "size=9m", "-E- Cannot write '" + path("out/.pkg-"),
       "': No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = path("out");
    std::vector<std::string> arguments = createArguments();
    arguments.erase(arguments.begin());
    // The mount is the child's alone: the child also lists what the run left on it.
    ProcessResult child = runInChild([&] {
      std::string why = mountPrivateTmpfs(out, c.mountOptions);
      if (!why.empty()) {
        std::printf("%s", why.c_str());
        return SKIPPED;
      }
      std::vector<std::string> all = {"create"};
      all.insert(all.end(), arguments.begin(), arguments.end());
      ProcessResult result = runGenerator(all);
      std::printf("status %d\n", result.exitCode);
      for (const std::string& name : listDir(out)) {
        std::printf("left %s\n", name.c_str());
      }
      std::fprintf(stderr, "%s", result.err.c_str());
      return 0;
    });
    if (child.exitCode == SKIPPED) {
      GTEST_SKIP() << child.out;
    }
    ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_EQ(child.out, "status 1\n") << "status and what was left behind";
    EXPECT_EQ(child.err.find(c.messageStart), 0u) << child.err;
    EXPECT_NE(child.err.find(c.messagePart), std::string::npos) << child.err;
  }
}

// A file size limit (ulimit -f) fails the write past it as a full disk does: the same
// status and message, with the limit's own error, and nothing left in the output
// directory, rather than an end by SIGXFSZ beside a temporary file cut at the limit.
TEST_F(CreateFaultTest, FileSizeLimitThatIsReached) {
  const std::size_t stubSize = readFile(stub).size();
  struct Case {
    const char* what;
    rlim_t limit;
    std::string messageStart;
    std::string messagePart;
  } cases[] = {
      {"while the archive is written", 2 * MIB,
       "-E- Cannot write 'zz-late.bin' into archive '" + path("out/.pkg.zip-"), "(minizip error "},
      // The archive of a little over 6 MiB fits, the stub before it in the package not.
      {"while the package is written", 6 * MIB + stubSize / 2, "-E- Cannot write '" + path("out/.pkg-"),
       "': File too large\n"},
  };
  ASSERT_GT(stubSize, 256 * 1024u) << "a stub too small to put the package past the limit";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = createArguments();
    ProcessResult child = runInChild([&] {
      const struct rlimit fileSize = {c.limit, c.limit};
      const struct rlimit noCore = {0, 0};
      if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0) {
        std::printf("setrlimit: %s\n", std::strerror(errno));
        return 1;
      }
      ProcessResult result = runGenerator(arguments);
      std::printf("status %d signal %d\n", result.exitCode, result.termSignal);
      std::fprintf(stderr, "%s", result.err.c_str());
      return 0;
    });
    ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_EQ(child.out, "status 1 signal 0\n") << child.err;
    EXPECT_EQ(child.err.find(c.messageStart), 0u) << child.err;
    EXPECT_NE(child.err.find(c.messagePart), std::string::npos) << child.err;
    EXPECT_EQ(listDir(path("out")), std::vector<std::string>()) << "left behind";
    removeScratchTree(path("out"));
    makeDirs(path("out"));
  }
}

// A file that holds more than the walk found in it is refused, not cut: a file of /proc,
// whose size reads 0, bound over a payload file in a private mount namespace.
TEST_F(CreateFaultTest, PayloadFileLargerThanItsSize) {
  if (getuid() != 0) {
    GTEST_SKIP() << "needs root to bind a file in a private mount namespace";
  }
  writeFile(path("payload/status"), "");
  std::string target = path("payload/status");
  std::vector<std::string> arguments = createArguments();
  ProcessResult child = runInChild([&] {
    std::string why = enterPrivateMountNamespace();
    if (why.empty() && mount("/proc/version", target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why = std::string("cannot bind /proc/version: ") + std::strerror(errno);
    }
    if (!why.empty()) {
      std::printf("%s", why.c_str());
      return SKIPPED;
    }
    ProcessResult result = runGenerator(arguments);
    std::printf("status %d\n", result.exitCode);
    std::fprintf(stderr, "%s", result.err.c_str());
    return 0;
  });
  if (child.exitCode == SKIPPED) {
    GTEST_SKIP() << child.out;
  }
  ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
  EXPECT_EQ(child.out, "status 1\n");
  EXPECT_EQ(child.err, "-E- Cannot read '" + realScratch + "/payload/status' whole: it changed while it was packed\n");
  EXPECT_EQ(listDir(path("out")), std::vector<std::string>()) << "left behind";
}

// SIGTERM while the threads compress: the run ends by the signal, and the temporary
// archive it had begun is gone.
TEST_F(CreateFaultTest, TerminatedWhileThePayloadIsCompressed) {
  // Text that takes one thread about two seconds: the signal comes long before the end.
  std::string block;
  std::mt19937 random(5);
  while (block.size() < MIB) {
    block += "word" + std::to_string(random() % 5000) + (random() % 8 == 0 ? "\n" : " ");
  }
  for (int i = 0; i < 64; ++i) {
    std::size_t cut = static_cast<std::size_t>(i) * 9973 % block.size();
    std::string rotated = block.substr(cut) + block.substr(0, cut);
    writeFile(path("payload/text-") + std::to_string(i), rotated + rotated);
  }
  std::vector<std::string> arguments = createArguments();
  arguments.insert(arguments.end() - 2, {"--threads", "1"});
  RunningProcess running = startProcess(generatorUnderTest(), arguments, path("stdout"), path("stderr"));
  ASSERT_GT(running.pid, 0);
  // The temporary archive beside the package is made before the first file is read.
  bool begun = false;
  for (int i = 0; i < 30000 && !begun && processExists(running.pid); ++i) {
    begun = !listDir(path("out")).empty();
    if (!begun) {
      (void)usleep(1000);
    }
  }
  EXPECT_TRUE(begun) << "no temporary archive appeared";
  ASSERT_EQ(kill(running.pid, SIGTERM), 0);
  ProcessResult result = waitProcess(running);
  EXPECT_EQ(result.termSignal, SIGTERM) << "status " << result.exitCode << ": " << result.err;
  EXPECT_EQ(listDir(path("out")), std::vector<std::string>()) << "left behind";
}

// An output directory another user may write to (a shared build directory without the
// sticky bit): as soon as create makes its temporary archive there, that user (nobody)
// puts a link to a file of root's in its place. Whatever create then does, it must not
// write through the link.
TEST_F(CreateFaultTest, TemporaryFileSwappedForALinkByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a second user as nobody";
  const struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  const uid_t nobodyUid = nobody->pw_uid;
  const gid_t nobodyGid = nobody->pw_gid;
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path("out").c_str(), 0777), 0);
  writeFile(path("victim"), "root's own file\n", 0600);
  const std::string outDir = path("out");
  const std::string victim = path("victim");

  RunningChild other = startOtherUserWatch(
      nobodyUid, nobodyGid, outDir, IN_CREATE, [](const char* name) { return std::strncmp(name, ".pkg.zip-", 9) == 0; },
      [&](const std::string& name) {
        const std::string link = outDir + "/link";
        return symlink(victim.c_str(), link.c_str()) == 0 && std::rename(link.c_str(), (outDir + "/" + name).c_str()) == 0
                   ? 0
                   : 4;
      });

  ProcessResult made = runGenerator(createArguments());
  ProcessResult swapped = finishChild(other);
  EXPECT_EQ(swapped.exitCode, 0) << "the other user did not get to swap the file";
  const std::string left = readFile(victim);
  EXPECT_TRUE(left == "root's own file\n")
      << "create wrote " << left.size() << " bytes through the other user's link; it said: " << made.err;
}

}  // namespace
