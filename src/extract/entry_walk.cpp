#include "extract/entry_walk.h"

#include <sys/stat.h>

#include <atomic>

#include "common/messages.h"
#include "common/termination.h"
#include "common/worker_threads.h"
#include "extract/entry_data.h"
#include "extract/parallel_walk.h"
#include "extract/work_dir.h"

namespace {

// Each extraction thread holds up to about 600 KiB (its buffers, inflaters and handle):
// eight stay well within the stub's memory bound. More gained nothing measurable.
constexpr unsigned MAX_EXTRACTION_THREADS = 8;
// A piece thread holds only an inflater and two mappings of at most a piece each.
constexpr unsigned MAX_PIECE_THREADS = 16;

unsigned chooseThreads(const ArchiveDirectory& directory, int descriptor) {
  struct stat info;
  if (directory.recordCount < 2 || fstat(descriptor, &info) != 0 ||
      static_cast<std::uint64_t>(info.st_size) < THREADED_WORK_MIN_BYTES) {
    return 1;
  }
  unsigned threads = usableCpus();
  if (threads > MAX_EXTRACTION_THREADS) {
    threads = MAX_EXTRACTION_THREADS;
  }
  if (threads > directory.recordCount) {
    threads = static_cast<unsigned>(directory.recordCount);
  }
  return threads;
}

// Threads for the pieces of one entry: one per CPU this process may use, the entry's own
// among them, so that a machine of one CPU inflates them one after the other in the
// entry's thread, as fast as one stream. Every walk thread may be on such an entry at
// once; its pieces' threads then share the CPUs with them.
unsigned choosePieceThreads() {
  const unsigned cpus = usableCpus();
  return cpus > MAX_PIECE_THREADS ? MAX_PIECE_THREADS : cpus;
}

void printLines(const EntryLog& log) {
  if (!log.lines.empty()) {
    printPlain("%s", log.lines.c_str());
  }
}

}  // namespace

int walkEntriesInOrder(unzFile archive, const ArchiveDirectory& directory, std::uint64_t first,
                       const EntryContext& context) {
  for (std::uint64_t i = first;; ++i) {
    if (pendingTerminationSignal() != 0) {
      return UNZ_ERRNO;  // the run is ending; its caller says why
    }
    EntryLog log;
    int result = extractCurrentEntry(archive, directory, i, context, log);
    printLines(log);
    if (result != 0) {
      return result;
    }
    if (i + 1 >= directory.recordCount) {
      return 0;
    }
    result = unzGoToNextFile(archive);
    if (result != UNZ_OK) {
      printPlain("error %d with zipfile in unzGoToNextFile\n", result);
      return result;
    }
  }
}

int walkEntriesOnceArrived(unzFile archive, const ArchiveDirectory& directory, const EntryContext& context) {
  return awaitWholeFile(context.arrival) ? walkEntriesInOrder(archive, directory, 0, context) : UNZ_ERRNO;
}

int extractAllEntries(unzFile archive, const ArchiveDirectory& directory, const SharedArchive& file,
                      const WalkSettings& settings) {
  unz_global_info64 global = {};
  int result = unzGetGlobalInfo64(archive, &global);
  const bool checkedDirectory = result == UNZ_OK && walksCheckedDirectory(archive, directory);
  // What an archive still arriving fails on may be its copy's failure, which says so itself.
  if (!checkedDirectory && !awaitWholeFile(file.arrival)) {
    return UNZ_ERRNO;
  }
  if (result != UNZ_OK) {
    printPlain("error %d with zipfile in unzGetGlobalInfo \n", result);
    return result;  // without the count no entry can be vouched for
  }
  if (!checkedDirectory) {
    printPlain("the archive is not intact: its central directory does not read the same twice\n");
    return UNZ_BADZIPFILE;
  }
  if (directory.recordCount == 0) {
    return 0;  // the handle stands on no entry; reading one would fail
  }
  // The walk takes the number of records found, since writers without zip64 end records,
  // minizip's own among them, store a larger count as 0xffff.
  // Threads create side by side, so the umask is set once for the whole walk rather than
  // around each mkdir; files get the caller's own through their creation mode.
  const mode_t callerMask = umask(ownerUsableMask());
  std::atomic<std::uint64_t> mappable(WALK_MAPPABLE_BYTES);
  EntryScratch scratch;
  scratch.mappable = &mappable;
  EntryContext context;
  context.newFileMode = 0666 & ~callerMask;
  context.archive = file.descriptor;
  context.arrival = file.arrival;
  context.scratch = settings.minizipOnly ? nullptr : &scratch;
  context.pieceThreads = settings.pieceThreads != 0 ? settings.pieceThreads : choosePieceThreads();
  const unsigned threads = settings.threads != 0 ? settings.threads : chooseThreads(directory, file.descriptor);
  if (threads > 1) {
    result = walkEntriesInParallel(archive, directory, threads, context);
  } else {
    result = walkEntriesOnceArrived(archive, directory, context);
  }
  releaseEntryScratch(scratch);
  (void)umask(callerMask);
  return result;
}
