// Packages whose archives hold damaged or refused entries, run as processes through the
// real stub: a damaged payload is never run, a refused name is visible and harmless.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "extract/extract_harness.h"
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

TEST_F(ExtractPackageTest, ADamagedEntryEndsTheRunWith252AndRunsNothing) {
  const std::string zip = path("payload.zip");
  struct Case {
    const char* what;
    std::function<void(ZipEntrySpec&)> shape;
    std::function<void()> damage;
    std::string entryMessage;
    std::vector<std::string> leftTree;  // under extraction only
  } cases[] = {
      {"CRC mismatch", [](ZipEntrySpec& bad) { bad.deflate = false; },
       [&] { patchFile(zip, findEntry(zip, "bad").data + 3, "#"); },
       "error -105 with zipfile in unzCloseCurrentFile\n", {"update/", "update/bad", "update/tool"}},
      {"encrypted", [](ZipEntrySpec& bad) { bad.password = "secret"; }, [] {},
       "error -103 with zipfile in unzOpenCurrentFilePassword\n",
       {"update/", "update/tool"}},
      {"invalid deflate data", [](ZipEntrySpec&) {}, [&] { patchFile(zip, findEntry(zip, "bad").data, "\xff"); },
       "error -3 with zipfile in unzReadCurrentFile\n", {"update/", "update/bad", "update/tool"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipEntrySpec bad;
    bad.name = "bad";
    bad.bytes = std::string(5000, 'b') + "end";
    c.shape(bad);
    ZipEntrySpec after;
    after.name = "after";
    ASSERT_TRUE(writeZip(zip, {tool(), bad, after}));
    c.damage();
    const std::string package = writePackage(zip);

    // A run of the command: nothing of the extraction directory stays.
    ProcessResult run = runPackage(package, {"--sfx-extract-dir", target});
    EXPECT_EQ(run.exitCode, 252);
    EXPECT_EQ(run.out, c.entryMessage);
    EXPECT_EQ(run.err, "-E- No valid attachment found\n");
    EXPECT_FALSE(pathExists(marker));
    EXPECT_TRUE(listDir(target).empty());

    // Extraction only: the partial extraction directory stays for inspection, the
    // archive goes.
    run = runPackage(package, {"--sfx-extract-dir", target, "--sfx-extract-only"});
    EXPECT_EQ(run.exitCode, 252);
    EXPECT_EQ(run.out, "Extracting to " + target + "/update ..." + c.entryMessage);
    EXPECT_EQ(run.err, "-E- No valid attachment found\n");
    EXPECT_EQ(listTree(target), c.leftTree);
    EXPECT_FALSE(pathExists(marker));
    removeScratchTree(target);
    makeDirs(target);
  }
}

TEST_F(ExtractPackageTest, AnUnsafeNameIsReportedAndTheCommandStillRuns) {
  const std::string zip = path("payload.zip");
  ZipEntrySpec escape;
  escape.name = "../escape";
  escape.bytes = "outside";
  ASSERT_TRUE(writeZip(zip, {escape, tool()}));
  const std::string package = writePackage(zip);
  ProcessResult run = runPackage(package, {"--sfx-extract-dir", target});
  EXPECT_EQ(run.exitCode, 7);
  EXPECT_EQ(run.out, "skipping ../escape: the path leads outside the extraction directory\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(marker), "ran\n");
  EXPECT_TRUE(listDir(target).empty());
  EXPECT_FALSE(pathExists(path("escape")));
}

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

}  // namespace
