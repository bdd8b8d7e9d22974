/*
 * Extracts entries one after another, stopping at the first nonzero result. Each entry's log is
 * printed or handed to the check before its result is judged, so a failing entry's lines still
 * come out. A pending termination signal is noticed only between entries.
 */
#include "extract/plain_walk.h"

#include "common/messages.h"
#include "common/termination.h"
#include "extract/entry_log.h"

namespace {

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
    if (context.check != nullptr) {
      context.check->reportEntry(context.check->opaque, log, result);
    } else {
      printLines(log);
    }
    if (result != 0) {
      return result;
    }
    // The directory's count ends the walk, so minizip reaching its end of list sooner is returned
    // as an error.
    if (i + 1 >= directory.recordCount) {
      return 0;
    }
    result = unzGoToNextFile(archive);
    if (result != UNZ_OK && context.check != nullptr) {
      // Counted from one: failing to step on from i = 0 records 2.
      context.check->stepFailedAt = i + 2;
      context.check->stepResult = result;
      return result;
    }
    if (result != UNZ_OK) {
      printPlain("error %d with zipfile in unzGoToNextFile\n", result);
      return result;
    }
  }
}

int walkEntriesOnceArrived(unzFile archive, const ArchiveDirectory& directory, const EntryContext& context) {
  return awaitWholeFile(context.arrival) ? walkEntriesInOrder(archive, directory, 0, context) : UNZ_ERRNO;
}
