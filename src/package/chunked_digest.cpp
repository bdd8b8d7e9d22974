#include "package/chunked_digest.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <vector>

#include "common/heap_buffer.h"
#include "common/termination.h"
#include "common/worker_threads.h"
#include "package/package_digest.h"

namespace {

constexpr std::size_t DIGEST_BUFFER_COUNT = DIGEST_BUFFER_BUDGET / DIGEST_CHUNK_SIZE;
static_assert(DIGEST_BUFFER_COUNT >= 2, "a chunk in the reader's hands and one with a worker");
// BLAKE2b and a condition wait need a few KiB; the default 8 MiB per thread would be
// address space for nothing.
constexpr std::size_t WORKER_STACK_SIZE = 256 * 1024;
// The caller's thread alone reads through a smaller buffer: the chunk's digest is fed
// in pieces, so no chunk needs to be held whole.
constexpr std::size_t SERIAL_READ_SIZE = 256 * 1024;
constexpr std::size_t SERIAL_FALLBACK_SIZE = 4 * 1024;

std::size_t chunkLength(std::uint64_t index, std::uint64_t totalLength) {
  const std::uint64_t from = index * DIGEST_CHUNK_SIZE;
  const std::uint64_t left = totalLength - from;
  return left < DIGEST_CHUNK_SIZE ? static_cast<std::size_t>(left) : DIGEST_CHUNK_SIZE;
}

// Everything on the caller's thread.
int digestSerially(std::uint64_t totalLength, std::uint64_t firstChunk, SignedBytesReader read, void* context,
                   std::vector<unsigned char>& leaves) {
  HeapBuffer heapBuffer(static_cast<char*>(std::malloc(SERIAL_READ_SIZE)));
  unsigned char fallbackBuffer[SERIAL_FALLBACK_SIZE];
  unsigned char* buffer = heapBuffer ? reinterpret_cast<unsigned char*>(heapBuffer.get()) : fallbackBuffer;
  const std::size_t bufferSize = heapBuffer ? SERIAL_READ_SIZE : SERIAL_FALLBACK_SIZE;
  const std::uint64_t chunks = digestChunkCount(totalLength);
  std::uint64_t from = firstChunk * DIGEST_CHUNK_SIZE;
  for (std::uint64_t index = firstChunk; index < chunks; ++index) {
    ChunkDigest chunk;
    startChunkDigest(chunk, index, totalLength);
    const std::uint64_t end = from + chunkLength(index, totalLength);
    while (from < end) {
      if (pendingTerminationSignal() != 0) {
        return DIGEST_STOPPED;
      }
      const std::size_t count = end - from < bufferSize ? static_cast<std::size_t>(end - from) : bufferSize;
      const int result = read(context, from, buffer, count);
      if (result != 0) {
        return result;
      }
      addToChunkDigest(chunk, buffer, count);
      from += count;
    }
    unsigned char leaf[PACKAGE_DIGEST_SIZE];
    finishChunkDigest(chunk, leaf);
    std::copy(leaf, leaf + sizeof leaf, leaves.begin() + static_cast<std::ptrdiff_t>(index * PACKAGE_DIGEST_SIZE));
  }
  return 0;
}

// A chunk buffer: free for the reader, or filled and waiting for (or with) a worker.
struct ChunkSlot {
  HeapBuffer buffer;
  std::uint64_t index = 0;
  std::size_t count = 0;
  bool free = true;
};

// What the reading thread and the workers share, under `lock`.
struct DigestPool {
  std::uint64_t totalLength = 0;
  std::vector<unsigned char>* leaves = nullptr;
  std::vector<ChunkSlot> slots;
  std::deque<std::size_t> filled;  // slots waiting for a worker, in chunk order
  bool closing = false;            // no more chunks will come
  bool abandoned = false;          // and the ones waiting are not wanted
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t chunkFilled = PTHREAD_COND_INITIALIZER;
  pthread_cond_t slotFreed = PTHREAD_COND_INITIALIZER;
};

void* runDigestWorker(void* argument) {
  DigestPool& pool = *static_cast<DigestPool*>(argument);
  (void)pthread_mutex_lock(&pool.lock);
  for (;;) {
    while (pool.filled.empty() && !pool.closing) {
      (void)pthread_cond_wait(&pool.chunkFilled, &pool.lock);
    }
    if (pool.filled.empty() || pool.abandoned) {
      (void)pthread_mutex_unlock(&pool.lock);
      return nullptr;
    }
    ChunkSlot& slot = pool.slots[pool.filled.front()];
    pool.filled.pop_front();
    (void)pthread_mutex_unlock(&pool.lock);
    ChunkDigest chunk;
    startChunkDigest(chunk, slot.index, pool.totalLength);
    addToChunkDigest(chunk, reinterpret_cast<const unsigned char*>(slot.buffer.get()), slot.count);
    unsigned char leaf[PACKAGE_DIGEST_SIZE];
    finishChunkDigest(chunk, leaf);
    // Each leaf has its own place: no two workers write the same bytes.
    std::copy(leaf, leaf + sizeof leaf,
              pool.leaves->begin() + static_cast<std::ptrdiff_t>(slot.index * PACKAGE_DIGEST_SIZE));
    (void)pthread_mutex_lock(&pool.lock);
    slot.free = true;
    (void)pthread_cond_signal(&pool.slotFreed);
  }
}

// Termination signals are the caller's thread's to record (startWorkerThread blocks them
// in the workers), and it polls for them between chunks. Returns how many were started.
std::size_t startWorkers(DigestPool& pool, std::vector<pthread_t>& threads, std::size_t wanted) {
  threads.resize(wanted);
  std::size_t started = 0;
  while (started < wanted && startWorkerThread(threads[started], runDigestWorker, &pool, WORKER_STACK_SIZE)) {
    ++started;
  }
  threads.resize(started);
  return started;
}

void stopWorkers(DigestPool& pool, std::vector<pthread_t>& threads, bool abandon) {
  (void)pthread_mutex_lock(&pool.lock);
  pool.closing = true;
  pool.abandoned = abandon;
  (void)pthread_mutex_unlock(&pool.lock);
  (void)pthread_cond_broadcast(&pool.chunkFilled);
  for (pthread_t thread : threads) {
    (void)pthread_join(thread, nullptr);  // a thread of ours, joined once: always 0
  }
}

// Under the lock: a slot free for the reader, or nullptr.
ChunkSlot* freeSlot(DigestPool& pool) {
  for (ChunkSlot& candidate : pool.slots) {
    if (candidate.free) {
      return &candidate;
    }
  }
  return nullptr;
}

// The reading loop on the caller's thread: fills a free slot with the next chunk and
// hands it to the workers.
int readChunks(DigestPool& pool, std::uint64_t firstChunk, SignedBytesReader read, void* context) {
  const std::uint64_t chunks = digestChunkCount(pool.totalLength);
  for (std::uint64_t index = firstChunk; index < chunks; ++index) {
    if (pendingTerminationSignal() != 0) {
      return DIGEST_STOPPED;
    }
    (void)pthread_mutex_lock(&pool.lock);
    ChunkSlot* slot = freeSlot(pool);
    while (slot == nullptr) {
      (void)pthread_cond_wait(&pool.slotFreed, &pool.lock);
      slot = freeSlot(pool);
    }
    slot->free = false;
    (void)pthread_mutex_unlock(&pool.lock);
    slot->index = index;
    slot->count = chunkLength(index, pool.totalLength);
    const int result = read(context, index * DIGEST_CHUNK_SIZE,
                            reinterpret_cast<unsigned char*>(slot->buffer.get()), slot->count);
    if (result != 0) {
      return result;
    }
    (void)pthread_mutex_lock(&pool.lock);
    pool.filled.push_back(static_cast<std::size_t>(slot - pool.slots.data()));
    const bool wake = pool.filled.size() >= 2;
    (void)pthread_mutex_unlock(&pool.lock);
    // A wake-up costs the reading thread a system call, and the digest outruns the
    // reading: a lone chunk waits for a worker to come back for it, or for the next one
    // to wake it. It cannot wait for ever: with no slot free, each slot is either with a
    // worker, who looks again before it sleeps, or waiting; if none is with a worker, all
    // of them (two at least) are waiting, and a worker was woken.
    if (wake) {
      (void)pthread_cond_signal(&pool.chunkFilled);
    }
  }
  return 0;
}

}  // namespace

unsigned digestWorkerCount(std::uint64_t totalLength, unsigned limit) {
  if (totalLength < PARALLEL_DIGEST_MINIMUM) {
    return 0;
  }
  const unsigned count = limit;
  if (count == 0) {
    return 0;
  }
  const std::uint64_t chunks = digestChunkCount(totalLength);
  std::uint64_t workers = static_cast<std::uint64_t>(count);
  workers = workers < DIGEST_BUFFER_COUNT - 1 ? workers : DIGEST_BUFFER_COUNT - 1;
  workers = workers < chunks ? workers : chunks;
  return static_cast<unsigned>(workers);
}

int digestChunkLeaves(std::uint64_t totalLength, std::uint64_t firstChunk, SignedBytesReader read, void* context,
                      unsigned workers, std::vector<unsigned char>& leaves) {
  leaves.resize(digestChunkCount(totalLength) * PACKAGE_DIGEST_SIZE);
  if (workers == 0) {
    return digestSerially(totalLength, firstChunk, read, context, leaves);
  }
  DigestPool pool;
  pool.totalLength = totalLength;
  pool.leaves = &leaves;
  // One slot per worker, one for the reader and one ready to go, within the budget.
  const std::size_t wantedSlots =
      workers + 2 < DIGEST_BUFFER_COUNT ? static_cast<std::size_t>(workers) + 2 : DIGEST_BUFFER_COUNT;
  pool.slots.resize(wantedSlots);
  std::size_t slots = 0;
  for (ChunkSlot& slot : pool.slots) {
    slot.buffer.reset(static_cast<char*>(std::malloc(DIGEST_CHUNK_SIZE)));
    if (!slot.buffer) {
      break;
    }
    ++slots;
  }
  pool.slots.resize(slots);
  std::vector<pthread_t> threads;
  if (slots < 2 || startWorkers(pool, threads, slots - 1 < workers ? slots - 1 : workers) == 0) {
    pool.slots.clear();
    return digestSerially(totalLength, firstChunk, read, context, leaves);
  }
  const int result = readChunks(pool, firstChunk, read, context);
  stopWorkers(pool, threads, result != 0);
  return result;
}

int digestInChunks(std::uint64_t totalLength, SignedBytesReader read, void* context, unsigned workers,
                   unsigned char (&root)[PACKAGE_DIGEST_SIZE]) {
  std::vector<unsigned char> leaves;
  const int result = digestChunkLeaves(totalLength, 0, read, context, workers, leaves);
  if (result != 0) {
    return result;
  }
  digestLeaves(leaves.data(), digestChunkCount(totalLength), totalLength, root);
  return 0;
}
