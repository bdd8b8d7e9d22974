/*
 * Produces the printed listing of an archive's entries, with a note on those the stub would treat
 * differently from a plain extraction. checkListedArchive decides whether the archive is intact,
 * and that verdict steers the rest: readListedEntries picks its entry count by it, and
 * printEntryList shows the notes only when it holds. A damaged archive can thus still be listed as
 * far as minizip reads it.
 */
#include "extract/archive_listing.h"

#include <cstdint>

#include "common/messages.h"
#include "common/visible_text.h"
#include "extract/compression_method.h"
#include "extract/entry_mode_text.h"
#include "extract/entry_name.h"

namespace {

// Where info starts the values of its lines, counted from 0.
constexpr int FACT_VALUE_COLUMN = 26;

}  // namespace

// The first matching cause wins: name, then directory, then data, then link. An encrypted symbolic
// link is therefore reported as impossible to unpack, not as a link.
std::string entryDeparture(const ArchiveEntry& entry) {
  switch (entryNameRefusal(entry.name)) {
    case EntryNameRefusal::LEAVES_EXTRACTION_DIR:
      return "refused: unsafe name, not extracted";
    case EntryNameRefusal::HOLDS_BACKSLASH:
      return "refused: a backslash in the name, not extracted";
    case EntryNameRefusal::NONE:
      break;
  }
  if (isDirectoryEntry(entry)) {
    return std::string();  // the stub makes a directory entry's directory, whatever its method
  }
  const std::string refusal = entryRefusal(entry);
  if (!refusal.empty()) {
    return "the stub cannot unpack it: " + refusal;
  }
  if (isLinkEntry(entry)) {
    return "a symbolic link: extracted as a file holding its target";
  }
  return std::string();
}

int checkListedArchive(int file, std::uint64_t start, std::uint64_t length, unzFile archive,
                       ArchiveDirectory& directory, std::string& reason) {
  // Passes the nonzero code on unchanged, so the caller can tell a damaged archive from one that
  // could not be checked.
  if (int checked = checkArchiveDescriptorWindow(file, start, length, directory, reason)) {
    return checked;
  }
  if (!walksCheckedDirectory(archive, directory)) {
    reason = "its central directory does not read the same twice";
    return -1;
  }
  return 0;
}

int readListedEntries(unzFile archive, const std::string& label, const ArchiveDirectory& directory, bool intact,
                      std::vector<ArchiveEntry>& entries) {
  unz_global_info64 global = {};
  // Without a passed check `directory` may not be filled, so minizip's own count is used, or 0 if
  // it gives none. If that count is too high, the walk fails but keeps the entries already read.
  const std::uint64_t count =
      intact ? directory.recordCount : (unzGetGlobalInfo64(archive, &global) == UNZ_OK ? global.number_entry : 0);
  return readArchiveEntries(archive, label, count, entries);
}

void printEntryList(const std::vector<ArchiveEntry>& entries, bool intact) {
  printPlain("%-10s %12s %12s  %-13s  %-19s  %s\n", "Mode", "Size", "Compressed", "Method", "Date", "Name");
  for (const ArchiveEntry& entry : entries) {
    std::string method = compressionMethodName(entry.method);
    const std::string departure = entryDeparture(entry);
    // Of an archive that is not intact the stub unpacks nothing: no entry is singled out.
    const std::string note = intact && !departure.empty() ? "  (" + departure + ")" : "";
    // The widths must match the heading's; the date and time fill its 19 columns. tm_mon counts
    // from 0, so January needs the + 1. Name and note come last because their length is open.
    printPlain("%-10s %12llu %12llu  %-13s  %04lu-%02lu-%02lu %02lu:%02lu:%02lu  %s%s\n", entryModeText(entry).c_str(),
               static_cast<unsigned long long>(entry.size), static_cast<unsigned long long>(entry.compressedSize),
               method.c_str(), static_cast<unsigned long>(entry.date.tm_year),
               static_cast<unsigned long>(entry.date.tm_mon + 1), static_cast<unsigned long>(entry.date.tm_mday),
               static_cast<unsigned long>(entry.date.tm_hour), static_cast<unsigned long>(entry.date.tm_min),
               static_cast<unsigned long>(entry.date.tm_sec), visibleText(entry.name).c_str(), note.c_str());
  }
  printPlain("%zu entries\n", entries.size());
}

void printPackageFact(const std::string& name, const std::string& value) {
  // The colon counts towards the padding: "Size" becomes "Size:" and 21 spaces. A name of 26 or
  // more characters pushes its value further right, as padding never truncates.
  printPlain("%-*s%s\n", FACT_VALUE_COLUMN, (name + ":").c_str(), visibleText(value).c_str());
}
