// The oldest machines a package claims to run on: an i686 CPU (one with cmov, which the
// static C library of the 32-bit stub uses from its first instructions on), emulated by
// qemu-user, and Linux 3.2 (the C library's floor), imitated by a seccomp filter that
// fails every later call as that kernel would. Each run is a whole package run as a
// process.

#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

using namespace hostile;

namespace {

// The oldest model claimed: qemu's Pentium II less MMX is what a Pentium Pro offers.
constexpr char QEMU[] = "/usr/bin/qemu-i386";
constexpr char OLDEST_CPU[] = "pentium2,-mmx";

// Prints its arguments and where it ran.
const char RUN_SCRIPT[] = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\necho \"pwd=$(pwd)\"\n";

bool isElf32X86(const std::string& file) {
  const std::string head = readFile(file).substr(0, 20);
  return head.size() == 20 &&
         head.compare(0, 4,
                      "\x7f"
                      "ELF") == 0 &&
         head[4] == 1 && head[18] == 3;
}

class OldPlatformTest : public ScratchDirTest {
 protected:
  // A package whose archive is large enough for the threaded unpacking and its copy in a
  // thread of its own, with an entry the direct data path inflates and `files` more.
  std::string makePackage(int files) {
    std::vector<ZipEntrySpec> entries = {fileEntry("run.sh", RUN_SCRIPT, 0100755),
                                         fileEntry("ca-bundle.crt", "CERTIFICATE\n")};
    std::string text;
    for (int i = 0; text.size() < (3u << 20); ++i) text += "line " + std::to_string(i) + " of the firmware log\n";
    entries.push_back(fileEntry("log.txt", text));
    entries.push_back(storedEntry("noise.bin", noiseBytes(2u << 20, 3)));
    for (int i = 0; i < files; ++i)
      entries.push_back(storedEntry("d" + std::to_string(i % 100) + "/" + std::to_string(i), "x"));
    writePackage(path("pkg"), zipBytes(path("z.zip"), entries), "run.sh %argv%");
    return path("pkg");
  }

  void expectRan(const ProcessResult& result) {
    EXPECT_EQ(result.exitCode, 0) << result.out.substr(0, 2000) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string dir = reportedDir(result.out);
    EXPECT_EQ(result.out, "[a]\n[b c]\npwd=" + dir + "\n");
    EXPECT_EQ(dir.rfind("/tmp/sfxter_", 0), 0u) << dir;
    EXPECT_FALSE(pathExists(dir)) << dir << " was left behind";
  }
};

}  // namespace

TEST_F(OldPlatformTest, APackageRunsOnTheOldestClaimedCpu) {
  if (access(QEMU, X_OK) != 0) GTEST_SKIP() << QEMU << " is not installed (Debian's qemu-user)";
  if (!isElf32X86(stubUnderTest())) {
    GTEST_SKIP() << "the stub under test is no 32-bit x86 program; the pass over the static 32-bit product runs this";
  }
  const std::string package = makePackage(0);
  expectRan(runProcess(QEMU, {"-cpu", OLDEST_CPU, package, "a", "b c"}));
}

// Beyond the 65536 entries whose places the structure check holds in memory, so that it
// keeps them in a file of its own (O_TMPFILE, Linux 3.11).
TEST_F(OldPlatformTest, APackageRunsWhereEveryLaterKernelCallFails) {
  const std::string oldKernel = SFX_OLD_KERNEL;
  if (oldKernel.empty()) GTEST_SKIP() << "built without libseccomp (Debian's libseccomp-dev): no old kernel to imitate";
  const std::string package = makePackage(70000);
  expectRan(runProcess(oldKernel, {package, "a", "b c"}));
}
