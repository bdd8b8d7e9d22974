#pragma once

#include <string>

#include "common/file_arrival.h"
#include "common/owned_descriptor.h"
#include "common/run_settings.h"
#include "extract/entry_walk.h"

// What an unpacking comes to for the run.
enum class ExtractOutcome {
  EXTRACTED,     // every entry is intact on disk (entries refused for an unsafe name skipped)
  CANNOT_ENTER,  // the extraction directory could not be entered; its line said so
  FAILED,        // the archive or an entry failed, after its message; or with none while
                 // a copy failed, which says why itself
};

// Unpacks the ZIP file at `archivePath`, the one carving wrote, into `extractionDir`,
// which it enters once the archive's structure is checked: from then on `entered` holds
// it (O_PATH, close-on-exec), whatever the outcome, for what runs there afterwards, and
// entry names are relative to it. The process's own current directory stays as it is.
// Its results, as extractArchiveWith gives them:
// 0: every entry is intact on disk (entries refused for an unsafe name are skipped, with
//    a line on standard output naming each).
// 1: archivePath does not open as a ZIP archive; nothing printed. No other name is tried.
// UNZ_BADZIPFILE before anything is written: the archive as a whole is not intact (its
//    central directory holds other records than its end record counts, entries share
//    bytes or reach into the directory, an entry has no name or a NUL byte in its name,
//    a directory entry records data); one line "the archive is not intact: ..." on standard output says why.
// UNZ_ERRNO before anything is written, after "-E- The archive cannot be checked: ..." on
//    standard error: the check found no room in the archive's directory for the list of
//    where a large archive's entries lie (a full disk, for one).
// other non-zero: an entry did not end up intact; the entry's own message was printed.
// When `extractionDir` cannot be entered: "Error changing into %s, aborting\n" and the
// return value EXTRACT_CANNOT_ENTER, so the caller can clean up and end with 255.
// extractArchive gives the run the outcome of these: EXTRACTED for 0, CANNOT_ENTER for
// EXTRACT_CANNOT_ENTER, FAILED for every other.
// Entries are unpacked by several threads at once where the archive is large enough to
// gain from it and `settings` allow it (chooseWalkThreads); the result is the same as in
// one.
// With `arrival`, the archive is still being copied into archivePath: every read waits
// for its bytes, and nothing is printed before the whole archive has arrived, so that
// lines and results are those of an archive copied whole first. When the copy fails
// instead (the wait says so), everything unpacked is undone and the result is non-zero
// with nothing printed: the copy's own result says why. `copyDescriptor`, when not -1, is
// the copy's own descriptor of archivePath, open for reading: it is read instead of the
// path, and stays open.
ExtractOutcome extractArchive(const std::string& archivePath, const std::string& extractionDir,
                              OwnedDescriptor& entered, const RunSettings& settings, FileArrival* arrival = nullptr,
                              int copyDescriptor = -1);

// extractArchive with the walk's settings given, and the result itself: the tests and
// the fuzz target compare its ways. The directory entered is closed again.
int extractArchiveWith(const std::string& archivePath, const std::string& extractionDir,
                       const WalkSettings& settings);

constexpr int EXTRACT_CANNOT_ENTER = -255;
