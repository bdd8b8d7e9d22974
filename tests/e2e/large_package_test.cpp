// A package far beyond what 32-bit file positions reach, run by the stub under test (in
// the full suite also the static i386 product). The stub image sits at the start and the
// archive with its trailer beyond 5 GiB, with a hole between, so the file takes little
// disk and the run reads only the trailer and the archive.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"

using namespace hostile;

namespace {

class LargePackageTest : public ScratchDirTest {};

TEST_F(LargePackageTest, ArchiveBeyondFiveGiBIsFoundAndRuns) {
  const std::string stub = readFile(stubUnderTest());
  ASSERT_FALSE(stub.empty());
  if (stub.compare(0, 2, "#!") == 0) {
    GTEST_SKIP() << "the stub under test is a wrapper script, which would copy the whole package";
  }
  const std::string whole = packageBytes(zipBytes(path("z.zip"), reportPayload()), REPORT_COMMAND);
  const std::string tail = whole.substr(stub.size());
  const off_t tailStart = (off_t{5} << 30) + 4321;

  int fd = open(path("pkg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, stub.data(), stub.size(), 0), static_cast<ssize_t>(stub.size()));
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), tailStart), static_cast<ssize_t>(tail.size()));
  ASSERT_EQ(close(fd), 0);

  makeDirs(path("work"));
  ProcessResult run = runProcess(path("pkg"), {"--sfx-extract-dir", path("work")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(reportedDir(run.out), path("work") + "/pkg") << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "./ca-bundle.crt\n")) << run.out;
  EXPECT_EQ(listDir(path("work")), std::vector<std::string>{}) << "the clean-up removes what the run made";
}

}  // namespace
