#include "extract/extract_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/messages.h"
#include "extract/archive_directory.h"
#include "extract/entry_walk.h"

namespace {

// Checks the structure of the archive at `path`, which minizip has opened, before
// anything is unpacked. 0, or UNZ_BADZIPFILE after a line that says why; UNZ_ERRNO after
// an error line when the check had no room to work (a full disk).
int checkArchiveStructure(const std::string& path, ArchiveDirectory& directory) {
  // What a large archive's check needs on disk goes beside the archive, into the run's own
  // working directory, which the run's clean-up removes and whose space the user chose.
  const std::string::size_type slash = path.rfind('/');
  const std::string spillDir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string reason;
  const int checked = checkArchiveFile(path, directory, reason, spillDir);
  if (checked == ARCHIVE_NOT_CHECKED) {
    printError("The archive cannot be checked: %s\n", reason.c_str());
    return UNZ_ERRNO;
  }
  if (checked != 0) {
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
  if (int checked = checkArchiveStructure(archivePath, directory)) {
    (void)unzClose(archive);  // nothing was read from it
    return checked;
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
