#include "extract/extract_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/messages.h"
#include "extract/archive_directory.h"
#include "extract/entry_walk.h"

namespace {

// Checks the structure of the archive at `path`, which minizip has opened, before
// anything is unpacked. 0, or UNZ_BADZIPFILE after a line that says why.
int checkArchiveStructure(const char* path, ArchiveDirectory& directory) {
  std::string reason;
  if (checkArchiveFile(path, directory, reason) != 0) {
    printPlain("the archive is not intact: %s\n", reason.c_str());
    return UNZ_BADZIPFILE;
  }
  return 0;
}

}  // namespace

int extractArchive(const std::string& archivePath, const std::string& extractionDir) {
  return extractArchiveWith(archivePath, extractionDir, WalkSettings());
}

int extractArchiveWith(const std::string& archivePath, const std::string& extractionDir,
                       const WalkSettings& settings) {
  // Only the file carving made is opened. No other name is tried: in a shared directory
  // anyone may have put a file there, and an archive that does not open is damaged.
  unzFile archive = unzOpen64(archivePath.c_str());
  if (archive == nullptr) {
    return 1;
  }
  ArchiveDirectory directory;
  if (checkArchiveStructure(archivePath.c_str(), directory) != 0) {
    (void)unzClose(archive);  // nothing was read from it
    return UNZ_BADZIPFILE;
  }
  // The entries' data is read through this descriptor, opened while the path still
  // means what it meant to minizip and the check.
  const int descriptor = open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (chdir(extractionDir.c_str()) != 0) {
    printPlain("Error changing into %s, aborting\n", extractionDir.c_str());
    (void)unzClose(archive);  // nothing was read; the run ends anyway
    if (descriptor >= 0) {
      (void)close(descriptor);  // only read from
    }
    return EXTRACT_CANNOT_ENTER;
  }
  int result = extractAllEntries(archive, directory, descriptor, settings);
  (void)unzClose(archive);  // a read-only handle: closing it loses nothing
  if (descriptor >= 0) {
    (void)close(descriptor);  // only read from
  }
  return result;
}
