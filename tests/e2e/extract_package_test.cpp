// Packages whose archives hold damaged or refused entries, run as processes through the
// real stub: a damaged payload is never run, a refused name is visible and harmless.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/test_package.h"
#include "support/zip_builder.h"

namespace {

class ExtractPackageTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    marker = path("command-ran");
    target = path("target");
    makeDirs(target);
  }

  // The tool comes first, so that it is on disk whatever breaks after it.
  ZipEntrySpec tool() const { return fileEntry("tool", "#!/bin/sh\necho ran > '" + marker + "'\nexit 7\n", 0100755); }

  std::string writePackage(const std::string& zipPath) {
    TestPackageSpec spec;
    spec.stubBytes = readFile(stubUnderTest());
    spec.archiveBytes = readFile(zipPath);
    spec.commandTemplate = "./tool";
    std::string package = path("update.pkg");
    writeTestPackage(package, spec);
    return package;
  }

  ProcessResult runPackage(const std::string& package, const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.argv0 = "update";
    return runProcess(package, arguments, options);
  }

  std::string marker;
  std::string target;
};

// An extraction directory inside a given directory is its owner's to enter whatever the
// umask: one that leaves a new directory without search permission for its owner (0100)
// does not stop the run, which runs the program and takes what it made with it. (A
// directory that cannot be entered ends the run with 255: the unpacking's own tests.)
TEST_F(ExtractPackageTest, AnExtractionDirectoryIsItsOwnersToEnterWhateverTheUmask) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the stub as user nobody";
  }
  const std::string zip = path("payload.zip");
  ASSERT_TRUE(writeZip(zip, {tool()}));
  const std::string package = writePackage(zip);
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  ProcessResult run = runProcess(
      "/bin/sh", {"-c", "umask 0100 && exec /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups \"$@\"",
                  "sh", package, "--sfx-extract-dir", target});
  if (run.exitCode == 127 || run.err.find("setpriv:") != std::string::npos) {
    GTEST_SKIP() << "setpriv refused: " << run.err;
  }
  // The tool cannot write its mark as nobody, but its status is its own.
  EXPECT_EQ(run.exitCode, 7) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(listDir(target).empty());
}

// Set-user-ID, set-group-ID and sticky bits are dropped from every file, on one thread and
// on several (a payload of a few megabytes): root unpacking with --sfx-extract-only must
// not leave a program that runs as root in a directory that others may enter.
TEST_F(ExtractPackageTest, SetIdBitsOfEntriesAreDropped) {
  struct Case {
    const char* name;
    std::uint32_t recorded;
    mode_t unpacked;
  };
  const Case cases[] = {
      {"set-user-id", 0104755, 0100755}, {"set-group-id", 0102755, 0100755}, {"both", 0106755, 0100755},
      {"all-three", 0107750, 0100750},   {"sticky", 0101644, 0100644},       {"plain", 0100640, 0100640},
  };
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "several threads" : "one thread");
    std::vector<ZipEntrySpec> entries = {tool()};
    if (large) {
      entries.push_back(storedEntry("filler", noiseBytes(4u << 20, 1)));
    }
    for (const Case& c : cases) {
      entries.push_back(fileEntry(std::string("bin/") + c.name, "#!/bin/sh\nid -u\n", c.recorded));
    }
    const std::string zip = path("payload.zip");
    ASSERT_TRUE(writeZip(zip, entries));
    const std::string package = writePackage(zip);
    removeScratchTree(target);
    makeDirs(target);
    ProcessResult run = runPackage(package, {"--sfx-extract-dir", target, "--sfx-extract-only"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Extracting to " + target + "/update ... Done\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(modeOf(target + "/update"), static_cast<mode_t>(040755));  // the umask is 022
    for (const Case& c : cases) {
      EXPECT_EQ(modeOf(target + "/update/bin/" + c.name), c.unpacked) << c.name;
    }
    EXPECT_EQ(modeOf(target + "/update/tool"), static_cast<mode_t>(0100755));
  }
}

}  // namespace
