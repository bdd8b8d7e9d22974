// The hand-over between the thread that writes a file and the threads that read it
// meanwhile: which block is written next, and what a reader's wait returns.

#include "common/file_arrival.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "common/termination.h"
#include "support/child_run.h"

namespace {

constexpr std::uint64_t BLOCK = FILE_ARRIVAL_BLOCK_SIZE;

// True once a reader has asked for a block the writer has not taken yet.
bool someoneWaits(FileArrival& arrival) {
  (void)pthread_mutex_lock(&arrival.lock);
  const bool waits = !arrival.demanded.empty();
  (void)pthread_mutex_unlock(&arrival.lock);
  return waits;
}

void waitUntilSomeoneWaits(FileArrival& arrival) {
  while (!someoneWaits(arrival)) usleep(1000);
}

}  // namespace

TEST(FileArrivalTest, ABlockAReaderWaitsForIsWrittenNextAndEveryBlockOnce) {
  FileArrival arrival;
  initFileArrival(arrival, 9 * BLOCK + 100);  // ten blocks, the last one short
  bool arrived = false;
  // Bytes across the end of block 6 into block 7.
  std::thread reader([&] { arrived = awaitFileBytes(&arrival, 7 * BLOCK - 10, 7 * BLOCK + 10); });
  waitUntilSomeoneWaits(arrival);

  std::vector<std::uint64_t> order;
  std::uint64_t block = 0;
  while (nextBlockToWrite(arrival, block)) {
    order.push_back(block);
    markBlockWritten(arrival, block);
  }
  reader.join();
  EXPECT_TRUE(arrived);
  const std::vector<std::uint64_t> expected = {6, 7, 0, 1, 2, 3, 4, 5, 8, 9};
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(awaitWholeFile(&arrival));
  EXPECT_TRUE(awaitFileBytes(&arrival, 0, 10 * BLOCK));  // past the end: the read comes up short
}

TEST(FileArrivalTest, AWriterThatGivesUpWakesEveryReaderWithFalse) {
  FileArrival arrival;
  initFileArrival(arrival, 4 * BLOCK);
  std::uint64_t block = 0;
  ASSERT_TRUE(nextBlockToWrite(arrival, block));
  markBlockWritten(arrival, block);

  bool partArrived = true;
  bool wholeArrived = true;
  std::thread partReader([&] { partArrived = awaitFileBytes(&arrival, 3 * BLOCK, 3 * BLOCK + 1); });
  std::thread wholeReader([&] { wholeArrived = awaitWholeFile(&arrival); });
  waitUntilSomeoneWaits(arrival);
  markFileNotArrived(arrival);
  partReader.join();
  wholeReader.join();
  EXPECT_FALSE(partArrived);
  EXPECT_FALSE(wholeArrived);
  // What arrived before stays no more trustworthy than the rest: the file is not whole.
  EXPECT_FALSE(awaitFileBytes(&arrival, 0, 1));
}

TEST(FileArrivalTest, NoArrivalAndAnEmptyFileAreThereAtOnce) {
  EXPECT_TRUE(awaitFileBytes(nullptr, 0, 1u << 30));
  EXPECT_TRUE(awaitWholeFile(nullptr));
  FileArrival empty;
  initFileArrival(empty, 0);
  std::uint64_t block = 0;
  EXPECT_FALSE(nextBlockToWrite(empty, block));
  EXPECT_TRUE(awaitWholeFile(&empty));
  EXPECT_TRUE(awaitFileBytes(&empty, 0, 0));
}

// A reader whose wait gave up for a termination signal fails its read; the writer may
// still finish the block it was writing, the last one. The file then is whole, but the
// read failed all the same: the whole file's wait must not vouch for that failure (its
// caller would print it as the archive's), so it answers false while a signal is pending.
TEST(FileArrivalTest, ASignalMakesEveryWaitFalseEvenOnceTheFileIsWhole) {
  ProcessResult child = runInChild([] {
    if (installTerminationHandlers() != 0) return 10;
    FileArrival arrival;
    initFileArrival(arrival, 2 * BLOCK);
    std::uint64_t block = 0;
    if (!nextBlockToWrite(arrival, block)) return 11;
    markBlockWritten(arrival, block);
    if (!nextBlockToWrite(arrival, block)) return 12;  // the last block, now being written
    bool arrived = true;
    std::thread reader([&] { arrived = awaitFileBytes(&arrival, BLOCK, BLOCK + 1); });
    (void)raise(SIGTERM);
    reader.join();
    if (arrived) return 13;
    markBlockWritten(arrival, block);
    return awaitWholeFile(&arrival) ? 14 : 0;
  });
  EXPECT_EQ(child.exitCode, 0) << child.err;
}
