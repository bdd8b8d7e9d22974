#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "extract/entry_log.h"

// The check mode of the unpacking walk: every entry read to its end and its CRC-32 and
// size checked, its name and its place in the tree judged by the rules the file system
// applies in a real run, and nothing made, written or printed. The stub's --sfx-check and
// the generator's verify both run it, so they say what a real run of the same bytes does.

// What an entry puts at its path in a real run.
enum class EntryKind : unsigned char {
  DIRECTORY,
  WRITABLE_FILE,
  READ_ONLY_FILE,  // a file whose recorded mode denies its owner writing
  LINK_FILE,       // the regular file written for a symbolic link entry
};

// The tree the entries walked so far would have made, by path as the kernel resolves it
// ("a//b" and "a/./b" are "a/b"; "" is the extraction directory). Memory grows with the
// names of the entries and of their directories.
struct EntryTree {
  std::unordered_map<std::string, EntryKind> nodes = {{"", EntryKind::DIRECTORY}};
};

// Whether a real run could make the `kind` of an entry named `name` (a name entryNameRefusal
// passes) in `tree`, and if so records it there. Empty when it could; else why not, in
// plain words: a name or a part of it too long for the file system, a directory on its
// path that an earlier entry made a file (a symbolic link entry among them), a directory
// where it would write its file, a file where it would make its directory, or an earlier
// read-only file of its name that a real run (not run as root) cannot write again.
std::string checkEntryPath(EntryTree& tree, const std::string& name, EntryKind kind);

// The kind of the file a real run writes for an entry that is no directory.
EntryKind writtenFileKind(unsigned versionMadeBy, std::uint32_t externalAttributes);

// A check under way: the tree, and where each entry's verdict goes.
struct EntryCheck {
  EntryTree tree;
  // Called once per entry walked, in archive order, with the entry's log (its `problem`
  // empty when it ends up as recorded) and its result (non-zero ends the walk).
  void (*reportEntry)(void* opaque, const EntryLog& log, int result) = nullptr;
  void* opaque = nullptr;
  // Set when stepping to entry `stepFailedAt` (counted from 1) failed with `stepResult`.
  std::uint64_t stepFailedAt = 0;
  int stepResult = 0;
};

// The check's verdict on an archive as a whole.
enum class ArchiveVerdict {
  INTACT,          // a real run extracts every entry as recorded
  DEPARTS,         // it extracts every entry it does not skip, some not as recorded (a link
                   // as a file); the run goes on, with entries missing or changed
  ENTRY_FAULT,     // an entry would fail: the run ends with 252 there
  NOT_INTACT,      // the structure check refuses the archive: nothing is unpacked
  NOT_CHECKED,     // the structure check had no room to work (`reason` says why)
  NOT_AN_ARCHIVE,  // no ZIP archive can be read there
};

struct ArchiveCheckResult {
  ArchiveVerdict verdict = ArchiveVerdict::NOT_AN_ARCHIVE;
  std::string reason;            // NOT_INTACT and NOT_CHECKED: the structure check's words
  std::uint64_t entries = 0;     // records in the central directory
  std::uint64_t departures = 0;  // entries skipped or written otherwise than recorded
  // The entry a run fails on, and why; else the first one skipped or written otherwise.
  std::string firstName;
  std::string firstProblem;
};

// Checks the ZIP archive in the `length` bytes of the open `file` from byte `start` on
// (cut at the file's end) exactly as the stub's walk unpacks it, in check mode: the same
// structure check, the same reading through minizip, the same steps per entry, until the
// first entry that would fail. `check.reportEntry`, when set, sees every entry on the way.
// A large archive's places go to a file without a name in `spillDir`, as in a real run.
// Prints nothing; the caller words the verdict. Returns result.verdict.
ArchiveVerdict checkArchiveInPlace(int file, std::uint64_t start, std::uint64_t length, const std::string& spillDir,
                                   EntryCheck& check, ArchiveCheckResult& result);
