#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "common/file_arrival.h"

// The copy of the archive out of the package, made by a thread of its own while the
// unpacking already reads what has arrived (common/file_arrival.h): the unpacking's
// threads then work right behind the copy instead of after it.
struct BackgroundCopy {
  FileArrival arrival;
  int package = -1;                 // a descriptor of the package of its own, read with pread
  std::uint64_t archiveOffset = 0;  // where the archive starts in the package
  int archive = -1;                 // archive.zip, written with pwrite
  std::string archivePath;          // for the messages
  // Two threads copy: while one waits for its write (writes to one file take turns),
  // the other reads the next block out of the package.
  static constexpr unsigned COPIERS = 2;
  struct Copier {
    BackgroundCopy* copy = nullptr;
    unsigned char* buffer = nullptr;  // one block
    pthread_t thread = {};
    bool started = false;
    int result = 0;
  };
  Copier copiers[COPIERS];
  bool started = false;
  bool finished = false;
  int result = 0;                   // as copyArchiveBytes, once the copiers are done

  BackgroundCopy() = default;
  BackgroundCopy(const BackgroundCopy&) = delete;
  BackgroundCopy& operator=(const BackgroundCopy&) = delete;
  // A copy nobody finished is waited for, so that no thread outlives the record it writes.
  ~BackgroundCopy();
};

// Starts copying `length` bytes from `archiveOffset` of `package` into `archive`, both
// descriptors now the copy's, in blocks of FILE_ARRIVAL_BLOCK_SIZE. The file gets its full length first, so that readers see
// its size at once; its bytes arrive as arrival says. 0, or -1 when no thread started
// (the descriptors are still the caller's then and nothing is written).
int startBackgroundCopy(BackgroundCopy& copy, int package, std::uint64_t archiveOffset, int archive,
                        std::uint64_t length, const std::string& archivePath);

// finishBackgroundCopy's result when a write of the copy failed while the unpacking
// wrote beside it, and the copy then went through once the unpacking had undone its
// files: what it unpacked is gone, and the unpacking is to run again on the whole file.
constexpr int COPIED_AFTER_UNPACKING_GAVE_WAY = 1;

// Waits for the copy to end and closes its descriptors; to be called once every reader is
// done. 0 when every byte was written. A write that failed (a full disk, most often, which
// the unpacking's own files may have filled) is tried again from the first block not
// written, with nothing else writing: COPIED_AFTER_UNPACKING_GAVE_WAY when all is written
// then; -4 after "-E- Failed to write on file <archivePath>, might be out of space" when
// it fails again (or the file did not close), which is where a copy made before any
// unpacking fails. -5 when the package delivered fewer bytes (no message of its own). A
// termination signal stops the copy within one block: then -5 too, with no message, and
// the run sees the signal; so does a failed write once a signal is pending. Safe to call again: later calls return the first result.
int finishBackgroundCopy(BackgroundCopy& copy);
