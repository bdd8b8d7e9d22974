#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

// What extracting one entry printed and made. Its lines are printed once the entry's
// place in the walk is reached, so entries unpacked side by side still report in archive
// order; what it made is what undoing it removes. Everything an entry makes lies on its
// own name, so the directories are kept as lengths of it: a deep path costs a few bytes
// per directory, not a copy of each.
struct EntryLog {
  std::string lines;                       // its messages, each with its line end
  std::string name;                        // the entry's stored name
  bool createdFile = false;                // it created the file `name` (rather than truncating one)
  std::vector<std::uint32_t> createdDirs;  // lengths of the prefixes of `name` its mkdir calls made
  // What a real run makes of it otherwise than recorded, in plain words for the check's
  // report (entry_check.h): why it failed, or was skipped, or becomes something else.
  // Empty when it ends up as recorded.
  std::string problem;
  bool directoryEntry = false;  // it stands for a directory
  bool encrypted = false;       // as recorded
  std::uint16_t method = 0;     // its compression method, as recorded
  std::uint64_t size = 0;       // its size, as recorded
};

// Appends the formatted text to the entry's lines.
void logLine(EntryLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Records that the entry made the directory `path`, a prefix of its name; other paths
// are not recorded.
void logCreatedDir(EntryLog& log, const std::string& path);

// Removes what the entries made, and takes it out of their logs: their files, then their
// directories, each only once it is empty, so a directory that an entry not undone
// filled stays. Each is tried once, the deepest first. A termination signal that arrives
// meanwhile stops it where it is (the run is ending); one already pending at its start
// does not. It never goes into a mount: what lies in or under a mount point (one mounted
// since on a directory of an entry's path, or on the entry itself) stays. Nothing is
// printed; a run that removes its tree afterwards names each mount point then. The names
// are relative to `dir`, the extraction directory.
void undoEntries(const std::vector<EntryLog*>& logs, int dir = AT_FDCWD);
