// Where a secret key lies while the generator holds it: in locked memory left out of core
// dumps, in a process that cannot be dumped. Looked at in a real create --sign process,
// stalled on a pipe the test leaves unread while it holds the key: its memory as
// /proc/PID/mem shows it, and the core file SIGQUIT would leave.

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "generator/generator_test_util.h"
#include "generator/key_files.h"
#include "support/child_run.h"

namespace {

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
constexpr char SECRET_HEADER[] = "kuv_fwsfx secret key (Ed25519 seed)\n";
// Entries whose -v lines fill a pipe many times over.
constexpr int ENTRY_COUNT = 3000;

// One mapping of a process, as /proc/PID/smaps shows it.
struct Mapping {
  std::uint64_t start = 0, end = 0;
  std::string permissions, name;
  std::vector<std::string> flags;  // VmFlags: "dd" left out of core dumps, "lo" locked
};

bool hasFlag(const Mapping& mapping, const char* flag) {
  return std::find(mapping.flags.begin(), mapping.flags.end(), flag) != mapping.flags.end();
}

std::vector<Mapping> mappingsOf(pid_t pid) {
  std::vector<Mapping> mappings;
  std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/smaps"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "VmFlags:" && !mappings.empty()) {
      for (std::string flag; words >> flag;) mappings.back().flags.push_back(flag);
      continue;
    }
    const std::string::size_type dash = first.find('-');
    if (first.empty() || first.back() == ':' || dash == std::string::npos) {
      continue;  // a field of the mapping above
    }
    Mapping mapping;
    mapping.start = std::strtoull(first.substr(0, dash).c_str(), nullptr, 16);
    mapping.end = std::strtoull(first.substr(dash + 1).c_str(), nullptr, 16);
    std::string offset, device, inode;
    words >> mapping.permissions >> offset >> device >> inode;
    std::getline(words >> std::ws, mapping.name);
    mappings.push_back(mapping);
  }
  return mappings;
}

// The bytes of `mapping` as far as they read through `memory`, the process's /proc/PID/mem.
std::string readMapping(int memory, const Mapping& mapping) {
  std::string bytes;
  std::vector<char> chunk(MIB);
  for (std::uint64_t at = mapping.start; at < mapping.end;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), mapping.end - at));
    const ssize_t count = pread(memory, chunk.data(), wanted, static_cast<off_t>(at));
    if (count <= 0) {
      break;
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(count));
    at += static_cast<std::uint64_t>(count);
  }
  return bytes;
}

// False for a generator under AddressSanitizer, whose mlock does nothing and says it
// succeeded.
bool generatorLocksMemory() {
  return readFile(generatorUnderTest()).find("__asan_init") == std::string::npos;
}

std::string describe(const Mapping& mapping) {
  std::ostringstream text;
  text << std::hex << mapping.start << "-" << mapping.end << " " << mapping.permissions << " '" << mapping.name
       << "' flags";
  for (const std::string& flag : mapping.flags) text << " " << flag;
  return text.str();
}

// A create --sign run stalled while it holds the key: -v names every entry on standard
// output, a pipe the test does not read, so the run blocks once the pipe is full, after
// the key was read and before anything is signed.
struct StalledRun {
  RunningChild child;
  int pipe = -1;         // the read end, the test's to close
  bool stalled = false;  // the pipe filled up while the run went on
};

class SecretKeyMemoryTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    ASSERT_GE(sodium_init(), 0);
    ProcessResult made = runGenerator({"keygen", "-o", path("k")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    seedHex = readFile(path("k.key")).substr(sizeof SECRET_HEADER - 1, 64);
    std::string seed(32, '\0');
    ASSERT_EQ(sodium_hex2bin(reinterpret_cast<unsigned char*>(&seed[0]), seed.size(), seedHex.data(), seedHex.size(),
                             nullptr, nullptr, nullptr),
              0);
    secrets = {seed, seedHex};
    std::vector<ZipEntrySpec> entries = {fileEntry("tool", "#!/bin/sh\n", 0100755)};
    for (int i = 0; i < ENTRY_COUNT; ++i) {
      entries.push_back(storedEntry("entries/" + std::string(60, 'n') + std::to_string(i), "x"));
    }
    ASSERT_TRUE(writeZip(path("many.zip"), entries));
  }

  // Starts create --sign from `workingDir` and waits for its standard output to fill.
  StalledRun startStalledSigning(const std::string& workingDir) {
    StalledRun run;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2: " << std::strerror(errno);
      return run;
    }
    std::vector<std::string> texts = {generatorUnderTest(), "create", "-v",    "--stub", makeStub(path("stub")),
                                      "--zip", path("many.zip"),     "--cmd", "./tool", "--sign",
                                      path("k.key"), "-o", path("pkg")};
    run.child = startInChild([&] {
      if (dup2(ends[1], 1) < 0 || chdir(workingDir.c_str()) != 0) {
        return 125;
      }
      std::vector<char*> argv;
      for (std::string& text : texts) argv.push_back(&text[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      return 126;
    });
    (void)close(ends[1]);  // the child's now
    run.pipe = ends[0];
    const int capacity = fcntl(run.pipe, F_GETPIPE_SZ);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (run.child.pid > 0 && std::chrono::steady_clock::now() < deadline) {
      int waiting = 0;
      if (ioctl(run.pipe, FIONREAD, &waiting) == 0 && waiting >= capacity) {
        run.stalled = true;
        break;
      }
      siginfo_t info = {};
      if (waitid(P_PID, static_cast<id_t>(run.child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid != 0) {
        break;  // it ended without filling the pipe
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return run;
  }

  // Ends the run with `signalNumber` (ours, by its PID) and waits for it.
  ProcessResult endRun(StalledRun& run, int signalNumber) {
    if (run.child.pid > 0) {
      EXPECT_EQ(kill(run.child.pid, signalNumber), 0);
    }
    ProcessResult ended = finishChild(run.child);
    (void)close(run.pipe);  // read only
    return ended;
  }

  std::string seedHex;
  std::vector<std::string> secrets;  // the seed's bytes and its digits
};

// Every copy of the seed, as bytes or as the key file's digits, lies in locked memory left
// out of core dumps; none on a stack, in the heap or in a buffer read or written. Found
// there at least once: the scan reads the memory the key is in.
TEST_F(SecretKeyMemoryTest, SecretKeyLiesOnlyInLockedMemoryLeftOutOfDumps) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the memory of a process that cannot be dumped is closed to its user";
  }
  StalledRun run = startStalledSigning(scratch);
  ASSERT_TRUE(run.stalled) << "create did not fill its standard output";
  const bool locks = generatorLocksMemory();
  const int memory = open(("/proc/" + std::to_string(run.child.pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(memory, 0) << std::strerror(errno);
  int held = 0;
  for (const Mapping& mapping : mappingsOf(run.child.pid)) {
    const bool outOfDumps = hasFlag(mapping, "dd");
    const std::uint64_t size = mapping.end - mapping.start;
    // Skipped: a sanitizer's shadow memory (left out of dumps), address space it only
    // reserved (terabytes that nothing was written to) and the kernel's pages.
    if (memory < 0 || (outOfDumps && size > MIB) || (!outOfDumps && mapping.permissions[0] != 'r' && size > 64 * MIB) ||
        hasFlag(mapping, "io")) {
      continue;
    }
    const std::string bytes = readMapping(memory, mapping);
    for (const std::string& secret : secrets) {
      if (bytes.find(secret) == std::string::npos) {
        continue;
      }
      if (outOfDumps && (hasFlag(mapping, "lo") || !locks)) {
        ++held;
      } else {
        ADD_FAILURE() << "the seed (" << (secret.size() == 32 ? "bytes" : "digits") << ") lies in " << describe(mapping);
      }
    }
  }
  if (memory >= 0) {
    (void)close(memory);  // read only
  }
  EXPECT_GT(held, 0) << "the seed was nowhere in locked memory left out of dumps";
  ProcessResult ended = endRun(run, SIGKILL);
  EXPECT_EQ(ended.termSignal, SIGKILL) << ended.err;
}

// SIGQUIT, whose default is a core file, while the key is held: the run ends by the
// signal and no core file holds the key, however large a core its limit allows.
TEST_F(SecretKeyMemoryTest, SignalWhileTheKeyIsHeldLeavesNoCore) {
  const std::string pattern = readFile("/proc/sys/kernel/core_pattern");
  if (pattern.empty() || pattern[0] == '|' || pattern[0] == '/') {
    GTEST_SKIP() << "core files go to '" << pattern << "' here, not to the process's directory";
  }
  makeDirs(path("cores"));
  StalledRun run = startStalledSigning(path("cores"));
  ASSERT_TRUE(run.stalled) << "create did not fill its standard output";
  // For this process alone, and bounded: a core of the run could not fill the disk.
  const struct rlimit cores = {64 * MIB, 64 * MIB};
  if (prlimit(run.child.pid, RLIMIT_CORE, &cores, nullptr) != 0) {
    const int error = errno;
    (void)endRun(run, SIGKILL);
    GTEST_SKIP() << "cannot allow the run a core file: " << std::strerror(error);
  }
  ProcessResult ended = endRun(run, SIGQUIT);
  EXPECT_EQ(ended.termSignal, SIGQUIT) << ended.err;
  EXPECT_EQ(listDir(path("cores")), std::vector<std::string>()) << "the run left a core file";
}

// A lock refused (no locked memory allowed, as user nobody) ends keygen and create --sign
// before the secret is made or read, with a message that says why; nothing is written.
TEST_F(SecretKeyMemoryTest, RefusedLockEndsTheRunWithNothingWritten) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv, to run as nobody, whom the limit on locked memory binds";
  }
  if (!generatorLocksMemory()) {
    GTEST_SKIP() << "the generator under test runs under AddressSanitizer, whose mlock never fails";
  }
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  makeDirs(path("out"));
  ASSERT_EQ(chown(path("out").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(path("k.key").c_str(), 65534, 65534), 0);
  const std::string reason = " hold the secret key in locked memory: Operation not permitted; the limit on locked "
                             "memory (ulimit -l) may be too low\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case cases[] = {
      {{"keygen", "-o", path("out/new")}, "-E- keygen: cannot" + reason},
      {{"create", "--stub", makeStub(path("stub")), "--zip", path("many.zip"), "--cmd", "./tool", "--sign", path("k.key"),
        "-o", path("out/pkg")},
       "-E- Cannot" + reason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> arguments = {
        "-c", "ulimit -l 0 && exec /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups \"$@\"", "sh",
        generatorUnderTest()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProcessResult run = runProcess("/bin/sh", arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(listDir(path("out")), std::vector<std::string>());
  }
}

// keygen, in a process of its own, leaves it undumpable: the seed it made was there.
TEST_F(SecretKeyMemoryTest, KeygenLeavesItsProcessUndumpable) {
  ProcessResult child = runInChild([&] {
    if (prctl(PR_GET_DUMPABLE) != 1) {
      return 3;  // undumpable before: the check below would tell nothing
    }
    std::string keyId;
    if (writeKeyPair(path("second"), keyId) != 0) {
      return 2;
    }
    return prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1;
  });
  EXPECT_EQ(child.exitCode, 0) << child.err;
}

}  // namespace
