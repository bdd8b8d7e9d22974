/*
 * Spells an entry's type and nine permission bits as ten characters, read from its mode word and
 * its name.
 */
#include "generator/entry_mode_text.h"

#include <sys/stat.h>

#include "extract/extract_entry.h"

std::string entryModeText(const ArchiveEntry& entry) {
  const std::uint32_t mode = entryModeWord(entry) & ENTRY_MODE_MASK;
  std::string text = "----------";
  if (isDirectoryEntryName(entry.name)) {
    text[0] = 'd';
  } else if ((entryModeWord(entry) & S_IFMT) == S_IFLNK) {
    text[0] = 'l';  // written as a regular file holding the link text
  }
  const char letters[] = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) {
    // Bit 0 tests 0400 and fills text[1], bit 8 tests 0001; 0754 gives rwxr-xr--.
    if ((mode & (0400u >> bit)) != 0) {
      text[static_cast<std::size_t>(bit + 1)] = letters[bit];
    }
  }
  return text;
}
