#include "package/background_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/messages.h"
#include "common/termination.h"
#include "common/whole_io.h"
#include "common/worker_threads.h"

namespace {

// The copy uses little stack; the default of 8 MiB would only take address space.
constexpr std::size_t COPY_STACK_SIZE = 64 * 1024;

enum BlockCopy { BLOCK_COPIED = 0, PACKAGE_SHORT = -5, ARCHIVE_SHORT = -4 };

BlockCopy copyBlock(const BackgroundCopy& copy, unsigned char* buffer, std::uint64_t at, std::size_t count) {
  if (!readFullyAt(copy.package, buffer, count, static_cast<off_t>(copy.archiveOffset + at))) {
    return PACKAGE_SHORT;
  }
  return writeFullyAt(copy.archive, buffer, count, static_cast<off_t>(at)) ? BLOCK_COPIED : ARCHIVE_SHORT;
}

// Copies the blocks the arrival hands out until none is left or one fails; readers are
// told of a failure.
int copyBlocks(BackgroundCopy& copy, unsigned char* buffer) {
  FileArrival& arrival = copy.arrival;
  std::uint64_t block = 0;
  int result = 0;
  while (result == 0 && nextBlockToWrite(arrival, block)) {
    // A run asked to end stops here; the caller sees the signal and reports no short copy.
    if (pendingTerminationSignal() != 0) {
      result = PACKAGE_SHORT;
      break;
    }
    const std::uint64_t at = block * FILE_ARRIVAL_BLOCK_SIZE;
    const std::uint64_t left = arrival.length - at;
    const std::size_t count = left < FILE_ARRIVAL_BLOCK_SIZE ? static_cast<std::size_t>(left) : FILE_ARRIVAL_BLOCK_SIZE;
    result = copyBlock(copy, buffer, at, count);
    if (result == 0) {
      markBlockWritten(arrival, block);
    }
  }
  if (result != 0) {
    markFileNotArrived(arrival);
  }
  return result;
}

extern "C" void* runCopy(void* argument) {
  BackgroundCopy::Copier& copier = *static_cast<BackgroundCopy::Copier*>(argument);
  copier.result = copyBlocks(*copier.copy, copier.buffer);
  return nullptr;
}

// Waits for every copier; the copy's result is a failed write's if there was one, since
// that is what may be tried again, else a short read's.
void joinCopiers(BackgroundCopy& copy) {
  copy.result = 0;
  for (BackgroundCopy::Copier& copier : copy.copiers) {
    if (copier.started) {
      (void)pthread_join(copier.thread, nullptr);
      copier.started = false;
    }
    if (copier.result == ARCHIVE_SHORT || (copier.result != 0 && copy.result == 0)) {
      copy.result = copier.result;
    }
  }
}

void freeBuffers(BackgroundCopy& copy) {
  for (BackgroundCopy::Copier& copier : copy.copiers) {
    std::free(copier.buffer);
    copier.buffer = nullptr;
  }
}

void closeCopy(BackgroundCopy& copy) {
  (void)close(copy.package);  // only read
  const bool closed = close(copy.archive) == 0;
  if (copy.result >= 0 && !closed) {
    copy.result = ARCHIVE_SHORT;
  }
  copy.package = -1;
  copy.archive = -1;
  freeBuffers(copy);
}

}  // namespace

int startBackgroundCopy(BackgroundCopy& copy, int package, std::uint64_t archiveOffset, int archive,
                        std::uint64_t length, const std::string& archivePath) {
  for (BackgroundCopy::Copier& copier : copy.copiers) {
    copier.copy = &copy;
    copier.result = 0;
    copier.buffer = static_cast<unsigned char*>(std::malloc(FILE_ARRIVAL_BLOCK_SIZE));
    if (copier.buffer == nullptr) {
      freeBuffers(copy);
      return -1;
    }
  }
  if (ftruncate(archive, static_cast<off_t>(length)) != 0) {
    freeBuffers(copy);
    return -1;
  }
  initFileArrival(copy.arrival, length);
  copy.package = package;
  copy.archiveOffset = archiveOffset;
  copy.archive = archive;
  copy.archivePath = archivePath;
  copy.result = 0;
  copy.finished = false;

  // Only the run's main thread records the termination signals.
  for (BackgroundCopy::Copier& copier : copy.copiers) {
    copier.started = startWorkerThread(copier.thread, runCopy, &copier, COPY_STACK_SIZE);
    copy.started = copy.started || copier.started;
  }
  if (!copy.started) {
    freeBuffers(copy);
    copy.package = -1;
    copy.archive = -1;
    return -1;
  }
  return 0;
}

BackgroundCopy::~BackgroundCopy() {
  if (started && !finished) {
    joinCopiers(*this);
    closeCopy(*this);  // its owner is gone: nobody reads it any more
  }
}

int finishBackgroundCopy(BackgroundCopy& copy) {
  if (!copy.started || copy.finished) {
    return copy.result;
  }
  joinCopiers(copy);
  copy.finished = true;
  if (copy.result == ARCHIVE_SHORT && pendingTerminationSignal() == 0) {
    retakeUnwrittenBlocks(copy.arrival);
    copy.result = copyBlocks(copy, copy.copiers[0].buffer);
    if (copy.result == 0) {
      copy.result = COPIED_AFTER_UNPACKING_GAVE_WAY;
    }
  }
  closeCopy(copy);
  if (copy.result == ARCHIVE_SHORT && pendingTerminationSignal() != 0) {
    // The write may have failed only for the room the unpacking's files took, which a copy
    // made first had: a run asked to end does not find out, and ends as a copy the signal
    // stopped ends, without a word of its own.
    copy.result = PACKAGE_SHORT;
  }
  if (copy.result == ARCHIVE_SHORT) {
    printError("Failed to write on file %s, might be out of space\n", copy.archivePath.c_str());
  }
  return copy.result;
}
