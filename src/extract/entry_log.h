#pragma once

#include <string>
#include <vector>

// What extracting one entry printed and made. Its lines are printed once the entry's
// place in the walk is reached, so entries unpacked side by side still report in archive
// order; what it made is what undoing it removes.
struct EntryLog {
  std::string lines;                     // its messages, each with its line end
  std::string createdFile;               // the file it created (not one it truncated), or empty
  std::vector<std::string> createdDirs;  // the directories its own mkdir calls made, in order
};

// Appends the formatted text to the entry's lines.
void logLine(EntryLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Removes what the entries made: their files, then their directories, each only once it
// is empty, so a directory that an entry not undone filled stays. Nothing is printed.
void undoEntries(const std::vector<const EntryLog*>& logs);
