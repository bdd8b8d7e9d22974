#include "generator/secret_key_entries.h"

#include <fcntl.h>
#include <minizip/unzip.h>

#include <cstdint>

#include "common/messages.h"
#include "common/owned_descriptor.h"
#include "common/visible_text.h"
#include "extract/archive_directory.h"
#include "extract/archive_window.h"
#include "extract/entry_reader.h"
#include "extract/extract_entry.h"
#include "generator/key_files.h"

namespace {

// The header line and its line end: all that decides.
constexpr std::size_t LOOKED_AT = sizeof SECRET_KEY_FILE_HEADER;

// True when the entry `archive` stands on, record `index` of `directory`, starts as a
// secret key file does.
bool entryStartsAsSecretKey(unzFile archive, const ArchiveDirectory& directory, std::uint64_t index,
                            const ArchiveFile& file) {
  unz_file_info64 info = {};
  std::string name;
  EntryReader reader;
  if (readEntryRecord(archive, info, name) != UNZ_OK ||
      openEntryReader(archive, info, directory, index, file, nullptr, reader) != UNZ_OK) {
    return false;
  }
  unsigned char first[LOOKED_AT];
  const int count = readEntryReader(reader, first, sizeof first);
  (void)closeEntryReader(reader);  // read in part on purpose: no CRC to check yet
  return count == static_cast<int>(sizeof first) && startsAsSecretKeyFile(first, sizeof first);
}

}  // namespace

bool checkNoSecretKeyEntries(const std::string& archivePath, const std::string& label,
                             const std::vector<ArchiveEntry>& entries) {
  unzFile archive = openArchiveFile(archivePath);
  ArchiveDirectory directory;
  std::string reason;
  if (archive == nullptr || checkArchiveFile(archivePath, directory, reason) != 0) {
    if (archive != nullptr) {
      (void)unzClose(archive);  // read-only: nothing lost
    }
    return true;  // the archive was read just before; what fails here is refused elsewhere
  }
  const OwnedDescriptor archiveFile(open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  const ArchiveFile file = {archiveFile.fd, nullptr, 0};
  bool clean = true;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const ArchiveEntry& entry = entries[index];
    if ((index == 0 ? unzGoToFirstFile(archive) : unzGoToNextFile(archive)) != UNZ_OK) {
      break;
    }
    if (entry.size < LOOKED_AT || isDirectoryEntry(entry) || !entryRefusal(entry).empty()) {
      continue;
    }
    if (entryStartsAsSecretKey(archive, directory, index, file)) {
      printError("'%s' in '%s' is a secret key file: a secret key must never be packed\n",
                 visibleText(entry.name).c_str(), label.c_str());
      clean = false;
      break;
    }
  }
  (void)unzClose(archive);  // read-only: nothing lost
  return clean;
}
