#include "extract/entry_mode_text.h"

#include <sys/stat.h>

#include "extract/unpacked_mode.h"

std::string entryModeText(const ArchiveEntry& entry) {
  const bool directory = isDirectoryEntry(entry);
  const std::uint32_t mode = !directory                    ? entryFileMode(entry)
                             : entryRecordsUnixMode(entry) ? entryModeWord(entry) & ENTRY_MODE_MASK
                                                           : ENTRY_DIR_MODE;
  std::string text = directory ? "d---------" : "----------";
  const char letters[] = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) {
    if ((mode & (0400u >> bit)) != 0) {
      text[static_cast<std::size_t>(bit + 1)] = letters[bit];
    }
  }
  return text;
}
