#include "extract/extract_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/messages.h"
#include "extract/archive_directory.h"
#include "extract/archive_stream.h"
#include "extract/entry_walk.h"

namespace {

// The directory of `path`, where what a large archive's check needs on disk goes: the
// run's own working directory, which the run's clean-up removes and whose space the user
// chose.
std::string spillDirOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Checks the structure of the archive open as `file` before anything is unpacked. 0, or
// UNZ_BADZIPFILE after a line that says why; UNZ_ERRNO after an error line when the check
// had no room to work (a full disk), and without one when the archive never arrived
// whole: its copy failed, and says so itself.
int checkArchiveStructure(const SharedArchive& file, const std::string& path, ArchiveDirectory& directory) {
  std::string reason;
  const int checked = checkArchiveDescriptor(file.descriptor, file.arrival, directory, reason, spillDirOf(path));
  if (checked != 0 && !awaitWholeFile(file.arrival)) {
    return UNZ_ERRNO;
  }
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

// Opens the extraction directory as changing into it would enter it: the lookup of "."
// in it asks for the search permission that a change of directory asks for, and that
// every entry's path needs from it. The descriptor, or -1 with errno set.
int enterDir(const std::string& path) {
  const OwnedDescriptor found(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return found.fd < 0 ? -1 : openat(found.fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int extract(const std::string& archivePath, const std::string& extractionDir, OwnedDescriptor& entered,
            FileArrival* arrival, int copyDescriptor, const WalkSettings& settings) {
  // Only the file carving made is opened. No other name is tried: in a shared directory
  // anyone may have put a file there, and an archive that does not open is damaged.
  // minizip, the check and the entries' data all read this one descriptor: the copy's own
  // while it runs, so that the copy and the unpacking together hold no more descriptors
  // than an unpacking after a copy made first held (a low descriptor limit fails neither
  // sooner).
  SharedArchive file;
  file.arrival = arrival;
  file.descriptor = copyDescriptor >= 0 ? copyDescriptor : open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.descriptor < 0) {
    return 1;
  }
  const auto closeOwn = [&file, copyDescriptor] {
    if (copyDescriptor < 0) {
      (void)close(file.descriptor);  // only read
    }
  };
  zlib_filefunc64_def functions = sharedArchiveFunctions(&file);
  unzFile archive = unzOpen2_64("", &functions);
  if (archive == nullptr) {
    closeOwn();
    return 1;
  }
  ArchiveDirectory directory;
  int result = checkArchiveStructure(file, archivePath, directory);
  if (result == 0) {
    entered = OwnedDescriptor(enterDir(extractionDir));
  }
  if (result == 0 && entered.fd < 0) {
    result = EXTRACT_CANNOT_ENTER;
    if (awaitWholeFile(arrival)) {
      printPlain("Error changing into %s, aborting\n", extractionDir.c_str());
    }
  }
  if (result == 0) {
    result = extractAllEntries(archive, directory, file, entered.fd, settings);
  }
  (void)unzClose(archive);  // a read-only handle: closing it loses nothing
  closeOwn();
  return result;
}

}  // namespace

ExtractOutcome extractArchive(const std::string& archivePath, const std::string& extractionDir,
                              OwnedDescriptor& entered, const RunSettings& settings, FileArrival* arrival,
                              int copyDescriptor) {
  WalkSettings walk;
  walk.run = settings;
  const int result = extract(archivePath, extractionDir, entered, arrival, copyDescriptor, walk);
  if (result == EXTRACT_CANNOT_ENTER) {
    return ExtractOutcome::CANNOT_ENTER;
  }
  return result == 0 ? ExtractOutcome::EXTRACTED : ExtractOutcome::FAILED;
}

int extractArchiveWith(const std::string& archivePath, const std::string& extractionDir,
                       const WalkSettings& settings) {
  OwnedDescriptor entered;
  return extract(archivePath, extractionDir, entered, nullptr, -1, settings);
}
