#include "common/file_arrival.h"

#include "common/termination.h"
#include "common/worker_threads.h"

namespace {

enum BlockState : unsigned char { BLOCK_WAITING = 0, BLOCK_ASKED_FOR = 1, BLOCK_TAKEN = 2, BLOCK_WRITTEN = 3 };

// A reader's wait wakes at least this often, so that a signal, which a condition wait
// does not end, is seen within one interval.
constexpr long POLL_NANOSECONDS = 20 * 1000 * 1000;

void waitForChange(FileArrival& arrival) {
  waitAtMost(arrival.changed, arrival.lock, POLL_NANOSECONDS);
}

}  // namespace

void initFileArrival(FileArrival& arrival, std::uint64_t length) {
  arrival.length = length;
  const std::uint64_t count = (length + FILE_ARRIVAL_BLOCK_SIZE - 1) / FILE_ARRIVAL_BLOCK_SIZE;
  arrival.blocks.assign(static_cast<std::size_t>(count), BLOCK_WAITING);
  arrival.demanded.clear();
  arrival.nextInOrder = 0;
  arrival.blocksLeft = count;
  arrival.state.store(count == 0 ? FILE_ARRIVED : FILE_ARRIVING);
}

bool awaitFileBytes(FileArrival* arrival, std::uint64_t from, std::uint64_t to) {
  if (arrival == nullptr) {
    return true;
  }
  const int state = arrival->state.load(std::memory_order_acquire);
  if (state != FILE_ARRIVING) {
    return state == FILE_ARRIVED;
  }
  if (to > arrival->length) {
    to = arrival->length;  // past the end there is nothing to wait for: the read comes up short
  }
  if (from >= to) {
    return true;
  }
  bool arrived = true;
  (void)pthread_mutex_lock(&arrival->lock);
  const std::uint64_t first = from / FILE_ARRIVAL_BLOCK_SIZE;
  const std::uint64_t last = (to - 1) / FILE_ARRIVAL_BLOCK_SIZE;
  // All of them asked for at once, so that the writer writes them one after the other.
  for (std::uint64_t block = first; block <= last; ++block) {
    unsigned char& blockState = arrival->blocks[static_cast<std::size_t>(block)];
    if (blockState == BLOCK_WAITING) {
      blockState = BLOCK_ASKED_FOR;
      arrival->demanded.push_back(static_cast<std::uint32_t>(block));
    }
  }
  for (std::uint64_t block = first; block <= last && arrived; ++block) {
    while (arrival->blocks[static_cast<std::size_t>(block)] != BLOCK_WRITTEN) {
      if (arrival->state.load() == FILE_NOT_ARRIVED || pendingTerminationSignal() != 0) {
        arrived = false;
        break;
      }
      waitForChange(*arrival);
    }
  }
  (void)pthread_mutex_unlock(&arrival->lock);
  return arrived;
}

bool awaitWholeFile(FileArrival* arrival) {
  if (arrival == nullptr) {
    return true;
  }
  (void)pthread_mutex_lock(&arrival->lock);
  while (arrival->state.load() == FILE_ARRIVING && pendingTerminationSignal() == 0) {
    waitForChange(*arrival);
  }
  (void)pthread_mutex_unlock(&arrival->lock);
  // A reader's wait may have given up for the signal just before the writer finished: the
  // file's being whole then vouches for no failure that reader ran into.
  return arrival->state.load() == FILE_ARRIVED && pendingTerminationSignal() == 0;
}

bool nextBlockToWrite(FileArrival& arrival, std::uint64_t& block) {
  (void)pthread_mutex_lock(&arrival.lock);
  bool found = false;
  if (arrival.state.load() == FILE_NOT_ARRIVED) {
    (void)pthread_mutex_unlock(&arrival.lock);
    return false;  // another writer gave up: the rest is not wanted any more
  }
  while (!arrival.demanded.empty() && !found) {
    block = arrival.demanded.front();
    arrival.demanded.pop_front();
    found = arrival.blocks[static_cast<std::size_t>(block)] == BLOCK_ASKED_FOR;
  }
  while (!found && arrival.nextInOrder < arrival.blocks.size()) {
    block = arrival.nextInOrder++;
    const unsigned char blockState = arrival.blocks[static_cast<std::size_t>(block)];
    found = blockState == BLOCK_WAITING || blockState == BLOCK_ASKED_FOR;
  }
  if (found) {
    arrival.blocks[static_cast<std::size_t>(block)] = BLOCK_TAKEN;
  }
  (void)pthread_mutex_unlock(&arrival.lock);
  return found;
}

void markBlockWritten(FileArrival& arrival, std::uint64_t block) {
  (void)pthread_mutex_lock(&arrival.lock);
  arrival.blocks[static_cast<std::size_t>(block)] = BLOCK_WRITTEN;
  if (--arrival.blocksLeft == 0) {
    arrival.state.store(FILE_ARRIVED, std::memory_order_release);
  }
  (void)pthread_cond_broadcast(&arrival.changed);
  (void)pthread_mutex_unlock(&arrival.lock);
}

void markFileNotArrived(FileArrival& arrival) {
  (void)pthread_mutex_lock(&arrival.lock);
  arrival.state.store(FILE_NOT_ARRIVED, std::memory_order_release);
  (void)pthread_cond_broadcast(&arrival.changed);
  (void)pthread_mutex_unlock(&arrival.lock);
}

void retakeUnwrittenBlocks(FileArrival& arrival) {
  (void)pthread_mutex_lock(&arrival.lock);
  for (unsigned char& blockState : arrival.blocks) {
    if (blockState != BLOCK_WRITTEN) {
      blockState = BLOCK_WAITING;
    }
  }
  arrival.demanded.clear();
  arrival.nextInOrder = 0;
  arrival.state.store(arrival.blocksLeft == 0 ? FILE_ARRIVED : FILE_ARRIVING);
  (void)pthread_mutex_unlock(&arrival.lock);
}
