#include "generator/entry_mode_text.h"

#include <sys/stat.h>

std::string entryModeText(const ArchiveEntry& entry) {
  std::uint32_t mode = entryModeWord(entry);
  std::string text = "----------";
  if (isDirectoryEntryName(entry.name)) {
    text[0] = 'd';
  } else if ((mode & S_IFMT) == S_IFLNK) {
    text[0] = 'l';  // written as a regular file holding the link text
  }
  const char letters[] = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) {
    if ((mode & (0400u >> bit)) != 0) {
      text[static_cast<std::size_t>(bit + 1)] = letters[bit];
    }
  }
  struct SpecialBit {
    std::uint32_t bit;
    std::size_t position;
    char withExecute, withoutExecute;
  };
  const SpecialBit specials[] = {{S_ISUID, 3, 's', 'S'}, {S_ISGID, 6, 's', 'S'}, {S_ISVTX, 9, 't', 'T'}};
  for (const SpecialBit& special : specials) {
    if ((mode & special.bit) != 0) {
      text[special.position] = text[special.position] == '-' ? special.withoutExecute : special.withExecute;
    }
  }
  return text;
}
