#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// A file that one thread is still writing while others read it: the writer fills it in
// blocks, in order unless a reader asks for a block first, and readers wait for the
// bytes they are about to read. Every block is written once and never again, so what a
// reader has read stays what the file holds.

constexpr std::size_t FILE_ARRIVAL_BLOCK_SIZE = 256 * 1024;

enum FileArrivalState { FILE_ARRIVING = 0, FILE_ARRIVED = 1, FILE_NOT_ARRIVED = 2 };

struct FileArrival {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;  // a block written, or the end
  std::uint64_t length = 0;
  std::vector<unsigned char> blocks;  // per block: BlockState
  std::deque<std::uint32_t> demanded; // blocks readers wait for, oldest first
  std::uint64_t nextInOrder = 0;      // the writer's place when nobody asks
  std::uint64_t blocksLeft = 0;
  std::atomic<int> state{FILE_ARRIVING};
};

// Prepares `arrival` for a file of `length` bytes, none written yet.
void initFileArrival(FileArrival& arrival, std::uint64_t length);

// Readers. Both return at once with true for nullptr, a file that is all there.
// true once bytes [from, to) are written; false when the writer failed or stopped, or a
// termination signal is pending (then within 20 ms), so that the reader's own read
// fails rather than reading bytes never written.
bool awaitFileBytes(FileArrival* arrival, std::uint64_t from, std::uint64_t to);
// true once the whole file is written; false as above, a pending termination signal
// even once it is whole (what failed beside it may have failed for the signal).
bool awaitWholeFile(FileArrival* arrival);

// The writer. nextBlockToWrite: the block to write next (one a reader waits for first,
// else the next in order not yet written) in `block`; false when every block is taken.
bool nextBlockToWrite(FileArrival& arrival, std::uint64_t& block);
void markBlockWritten(FileArrival& arrival, std::uint64_t block);
// The writer gives up: every wait returns false from now on.
void markFileNotArrived(FileArrival& arrival);
// Once nobody reads any more: the blocks not written are to be written again, in order,
// as if the file had never been read.
void retakeUnwrittenBlocks(FileArrival& arrival);
