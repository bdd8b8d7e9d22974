#include "package/background_copy.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/messages.h"
#include "common/termination.h"

namespace {

// The copy uses little stack; the default of 8 MiB would only take address space.
constexpr std::size_t COPY_STACK_SIZE = 64 * 1024;
const int BLOCKED_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

enum BlockCopy { BLOCK_COPIED = 0, PACKAGE_SHORT = -5, ARCHIVE_SHORT = -4 };

BlockCopy copyBlock(const BackgroundCopy& copy, std::uint64_t at, std::size_t count) {
  std::size_t have = 0;
  while (have < count) {
    ssize_t done = pread(copy.package, copy.buffer + have, count - have,
                         static_cast<off_t>(copy.archiveOffset + at + have));
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return PACKAGE_SHORT;
    }
    have += static_cast<std::size_t>(done);
  }
  std::size_t written = 0;
  while (written < count) {
    ssize_t done = pwrite(copy.archive, copy.buffer + written, count - written, static_cast<off_t>(at + written));
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return ARCHIVE_SHORT;
    }
    written += static_cast<std::size_t>(done);
  }
  return BLOCK_COPIED;
}

// Copies the blocks the arrival hands out until none is left or one fails; readers are
// told of a failure.
int copyBlocks(BackgroundCopy& copy) {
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
    result = copyBlock(copy, at, count);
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
  BackgroundCopy& copy = *static_cast<BackgroundCopy*>(argument);
  copy.result = copyBlocks(copy);
  return nullptr;
}

void closeCopy(BackgroundCopy& copy) {
  (void)close(copy.package);  // only read
  const bool closed = close(copy.archive) == 0;
  if (copy.result >= 0 && !closed) {
    copy.result = ARCHIVE_SHORT;
  }
  copy.package = -1;
  copy.archive = -1;
  std::free(copy.buffer);
  copy.buffer = nullptr;
}

}  // namespace

int startBackgroundCopy(BackgroundCopy& copy, int package, std::uint64_t archiveOffset, int archive,
                        std::uint64_t length, const std::string& archivePath) {
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(FILE_ARRIVAL_BLOCK_SIZE));
  if (buffer == nullptr || ftruncate(archive, static_cast<off_t>(length)) != 0) {
    std::free(buffer);
    return -1;
  }
  initFileArrival(copy.arrival, length);
  copy.package = package;
  copy.archiveOffset = archiveOffset;
  copy.archive = archive;
  copy.archivePath = archivePath;
  copy.buffer = buffer;
  copy.result = 0;
  copy.finished = false;

  // Only the run's main thread records the termination signals.
  sigset_t blocked;
  sigset_t previous;
  (void)sigemptyset(&blocked);
  for (int signalNumber : BLOCKED_SIGNALS) {
    (void)sigaddset(&blocked, signalNumber);
  }
  (void)pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  pthread_attr_t attributes;
  (void)pthread_attr_init(&attributes);
  (void)pthread_attr_setstacksize(&attributes, COPY_STACK_SIZE);
  copy.started = pthread_create(&copy.thread, &attributes, runCopy, &copy) == 0;
  (void)pthread_attr_destroy(&attributes);
  (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!copy.started) {
    std::free(buffer);
    copy.buffer = nullptr;
    copy.package = -1;
    copy.archive = -1;
    return -1;
  }
  return 0;
}

BackgroundCopy::~BackgroundCopy() {
  if (started && !finished) {
    (void)pthread_join(thread, nullptr);
    closeCopy(*this);  // its owner is gone: nobody reads it any more
  }
}

int finishBackgroundCopy(BackgroundCopy& copy) {
  if (!copy.started || copy.finished) {
    return copy.result;
  }
  (void)pthread_join(copy.thread, nullptr);
  copy.finished = true;
  if (copy.result == ARCHIVE_SHORT && pendingTerminationSignal() == 0) {
    retakeUnwrittenBlocks(copy.arrival);
    copy.result = copyBlocks(copy);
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
