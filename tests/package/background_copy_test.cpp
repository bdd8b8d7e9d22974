// The copy of the archive by a thread of its own: readers that follow it read exactly the
// package's bytes, and a package that ends early fails every reader still waiting.

#include "package/background_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/termination.h"
#include "support/child_run.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

namespace {

class BackgroundCopyTest : public ScratchDirTest {
 protected:
  // A package of `stubBytes` and `archive` bytes, copied from `offset` for `length`.
  int start(BackgroundCopy& copy, const std::string& packageBytes, std::uint64_t offset, std::uint64_t length) {
    writeFile(path("pkg"), packageBytes);
    const int package = open(path("pkg").c_str(), O_RDONLY | O_CLOEXEC);
    const int archive = open(path("archive.zip").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return startBackgroundCopy(copy, package, offset, archive, length, path("archive.zip"));
  }
};

// What a reader of the copy sees at [from, from + count) once its wait says yes.
std::string readArrived(BackgroundCopy& copy, const std::string& archivePath, std::uint64_t from, std::size_t count) {
  if (!awaitFileBytes(&copy.arrival, from, from + count)) return "<never arrived>";
  const int file = open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes(count, '\0');
  const ssize_t done = pread(file, &bytes[0], count, static_cast<off_t>(from));
  (void)close(file);
  bytes.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
  return bytes;
}

}  // namespace

TEST_F(BackgroundCopyTest, ReadersBehindTheCopyReadThePackagesBytes) {
  const std::string stub = noiseBytes(12345, 1);
  const std::string archive = noiseBytes(5 * FILE_ARRIVAL_BLOCK_SIZE + 777, 2);
  BackgroundCopy copy;
  ASSERT_EQ(start(copy, stub + archive + "TRAILER", stub.size(), archive.size()), 0);
  // Ranges across block ends, the last block first, and the archive's very end.
  const std::vector<std::pair<std::uint64_t, std::size_t>> ranges = {
      {archive.size() - 100, 100}, {FILE_ARRIVAL_BLOCK_SIZE - 5, 10}, {0, 30}, {3 * FILE_ARRIVAL_BLOCK_SIZE, 4096}};
  std::vector<std::string> seen(ranges.size());
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    readers.emplace_back([&, i] { seen[i] = readArrived(copy, path("archive.zip"), ranges[i].first, ranges[i].second); });
  }
  for (std::thread& reader : readers) reader.join();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(seen[i], archive.substr(static_cast<std::size_t>(ranges[i].first), ranges[i].second)) << "range " << i;
  }
  EXPECT_EQ(finishBackgroundCopy(copy), 0);
  EXPECT_EQ(finishBackgroundCopy(copy), 0);  // a second finish is harmless
  EXPECT_EQ(readFile(path("archive.zip")), archive);
}

TEST_F(BackgroundCopyTest, APackageThatEndsEarlyFailsTheReadersWithoutAMessage) {
  const std::string stub = "STUB";
  const std::string archive = noiseBytes(2 * FILE_ARRIVAL_BLOCK_SIZE, 3);
  BackgroundCopy copy;
  // The trailer promises a block more than the package holds.
  ASSERT_EQ(start(copy, stub + archive, stub.size(), archive.size() + FILE_ARRIVAL_BLOCK_SIZE), 0);
  EXPECT_FALSE(awaitWholeFile(&copy.arrival));
  EXPECT_FALSE(awaitFileBytes(&copy.arrival, 0, 1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(finishBackgroundCopy(copy), -5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A write that failed while the unpacking ran beside the copy may have failed only for
// the room the unpacking's files took, which a copy made first would have had. Once the
// run is asked to end, that is not found out any more: the copy ends as a signal ends it,
// without a word of its own, as a copy made first and stopped by the signal would.
TEST_F(BackgroundCopyTest, AWriteFailureMetByASignalIsLeftUnsaid) {
  const std::string stub = "STUB";
  const std::string archive = noiseBytes(3 * FILE_ARRIVAL_BLOCK_SIZE, 4);
  writeFile(path("pkg"), stub + archive);
  ProcessResult child = runInChild([&] {
    if (installTerminationHandlers() != 0) return 10;
    // Already at its full size and sealed against writes: the sizing goes through, every
    // write fails, the first and the one made again alike.
    const int sealed = memfd_create("archive", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (sealed < 0 || ftruncate(sealed, static_cast<off_t>(archive.size())) != 0 ||
        fcntl(sealed, F_ADD_SEALS, F_SEAL_WRITE) != 0) {
      return 11;
    }
    const int package = open(path("pkg").c_str(), O_RDONLY | O_CLOEXEC);
    BackgroundCopy copy;
    if (startBackgroundCopy(copy, package, stub.size(), sealed, archive.size(), path("archive.zip")) != 0) return 12;
    if (awaitWholeFile(&copy.arrival)) return 13;  // the write failed: the readers are told
    (void)raise(SIGTERM);
    return finishBackgroundCopy(copy) == -5 ? 0 : 14;
  });
  EXPECT_EQ(child.exitCode, 0) << child.err;
  EXPECT_EQ(child.err, "");
}
