#include "extract/entry_walk.h"

#include <sys/stat.h>

#include <atomic>

#include "common/messages.h"
#include "extract/entry_data.h"
#include "extract/parallel_walk.h"
#include "extract/plain_walk.h"
#include "setup/work_dir.h"

namespace {

unsigned chooseThreads(const ArchiveDirectory& directory, int descriptor, const RunSettings& settings) {
  struct stat info;
  if (fstat(descriptor, &info) != 0) {
    return 1;
  }
  return chooseWalkThreads(directory.recordCount, static_cast<std::uint64_t>(info.st_size), settings);
}

}  // namespace

unsigned chooseWalkThreads(std::uint64_t recordCount, std::uint64_t archiveBytes, const RunSettings& settings) {
  if (recordCount < 2 || !walkMayRunThreaded(settings, archiveBytes)) {
    return 1;
  }
  return settings.walkThreads < recordCount ? settings.walkThreads : static_cast<unsigned>(recordCount);
}

int extractAllEntries(unzFile archive, const ArchiveDirectory& directory, const SharedArchive& file, int extractionDir,
                      const WalkSettings& settings) {
  unz_global_info64 global = {};
  int result = unzGetGlobalInfo64(archive, &global);
  const bool checkedDirectory = result == UNZ_OK && walksCheckedDirectory(archive, directory);
  // What an archive still arriving fails on may be its copy's failure, which says so itself.
  if (!checkedDirectory && !awaitWholeFile(file.arrival)) {
    return UNZ_ERRNO;
  }
  if (result != UNZ_OK) {
    // fixed wording (common/messages.h)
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
  context.extractionDir = extractionDir;
  context.newFileMode = 0666 & ~callerMask;
  context.archive = file.descriptor;
  context.arrival = file.arrival;
  context.scratch = settings.minizipOnly ? nullptr : &scratch;
  context.pieceThreads = settings.pieceThreads != 0 ? settings.pieceThreads : settings.run.pieceThreads;
  const unsigned threads =
      settings.threads != 0 ? settings.threads : chooseThreads(directory, file.descriptor, settings.run);
  if (threads > 1) {
    result = walkEntriesInParallel(archive, directory, threads, context);
  } else {
    result = walkEntriesOnceArrived(archive, directory, context);
  }
  releaseEntryScratch(scratch);
  (void)umask(callerMask);
  return result;
}
