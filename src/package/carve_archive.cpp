#include "package/carve_archive.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/messages.h"
#include "common/read_file.h"
#include "package/archive_copy.h"
#include "package/background_copy.h"
#include "package/package_layout.h"

namespace {

// The separator and the name, appended to the directory as they stand.
const std::string ARCHIVE_FILE_SUFFIX = std::string("/") + ARCHIVE_FILE_NAME;
constexpr mode_t ARCHIVE_FILE_MODE = 0600;

// What stands at the archive's path before the run is not the run's: it may be the
// user's own file, or one planted in a shared directory to be run or to take the
// archive's bytes. Never overwritten, never followed.
void refuseExistingArchiveFile(const std::string& path) {
  printError("%s already exists; remove it, or choose another directory\n", path.c_str());
}

}  // namespace

// Open to its owner alone: others who can reach the directory must not change the
// archive between its copy and its unpacking.
int createArchiveDescriptor(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ARCHIVE_FILE_MODE);
  if (fd < 0) {
    if (errno == EEXIST) {
      refuseExistingArchiveFile(path);
    } else {
      printError("Failed to open file %s\n", path.c_str());
    }
    return -1;
  }
  // A umask that takes the owner's read bit would leave a file the unpacking cannot open.
  (void)fchmod(fd, ARCHIVE_FILE_MODE);  // the file this process just made: the unpacking reports it otherwise
  return fd;
}

FILE* createArchiveFile(const std::string& path) {
  const int fd = createArchiveDescriptor(path);
  if (fd < 0) {
    return nullptr;
  }
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    printError("Failed to open file %s\n", path.c_str());
    (void)close(fd);  // nothing was written yet
  }
  return file;
}

std::string archiveFilePath(const std::string& directory) { return directory + ARCHIVE_FILE_SUFFIX; }

int checkArchiveFileFree(const std::string& directory) {
  const std::string path = directory + ARCHIVE_FILE_SUFFIX;
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    refuseExistingArchiveFile(path);
    return -1;
  }
  return 0;
}

int carveArchive(const std::string& packagePath, const std::string& directory, PackageInfo& info) {
  return carveArchive(packagePath, packagePath, directory, info);
}

namespace {

// Hands the copy to a thread of its own when the unpacking will run in threads too (the
// walk's own condition), so that it can start on the entries that have arrived. true
// when the thread runs and owns `archive`; false leaves the copy to the caller.
bool copyInBackground(FILE* package, const PackageLayout& layout, int archive, PackageInfo& info,
                      const RunSettings& settings) {
  if (!settings.copyAlongside || !walkMayRunThreaded(settings, layout.archiveLength)) {
    return false;
  }
  // Under a file size limit the copy is made first, so that the write that fails (EFBIG)
  // is the one a copy made first meets: the archive's own when it is larger than the
  // limit, else that of the first entry that is, never the archive's sizing or an entry
  // of the unpacking running beside the copy.
  struct rlimit fileSize;
  if (getrlimit(RLIMIT_FSIZE, &fileSize) != 0 || fileSize.rlim_cur != RLIM_INFINITY) {
    return false;
  }
  const int ownPackage = fcntl(fileno(package), F_DUPFD_CLOEXEC, 0);
  if (ownPackage < 0) {
    return false;
  }
  std::shared_ptr<BackgroundCopy> copy = std::make_shared<BackgroundCopy>();
  if (startBackgroundCopy(*copy, ownPackage, static_cast<std::uint64_t>(layout.archiveStart), archive,
                          layout.archiveLength, info.archivePath) != 0) {
    (void)close(ownPackage);  // only read
    return false;
  }
  info.copy = copy;
  return true;
}

// `settings` null: the copy is made before it returns.
int carve(const std::string& imagePath, const std::string& packagePath, const std::string& directory, PackageInfo& info,
          const RunSettings* settings) {
  ReadFile package(std::fopen(imagePath.c_str(), "rb"));
  if (!package) {
    printError("Failed to open file %s\n", packagePath.c_str());
    return -2;
  }
  PackageLayout layout;
  int result = readPackageLayout(package.get(), packagePath.c_str(), layout);
  // Empty until their sections have been read, which is what a failure before them leaves.
  info.commandTemplate = layout.commandTemplate;
  info.extraToolCommands = layout.extraToolCommands;
  info.packageSize = static_cast<long long>(layout.fileSize);
  if (result != 0) {
    info.cutShort = layout.endsTooSoon;
    return result;
  }

  info.archivePath = directory + ARCHIVE_FILE_SUFFIX;
  const int archiveFd = createArchiveDescriptor(info.archivePath);
  if (archiveFd < 0) {
    return -4;
  }
  info.archiveWritten = true;
  if (settings != nullptr && copyInBackground(package.get(), layout, archiveFd, info, *settings)) {
    return 0;
  }
  FILE* archive = fdopen(archiveFd, "wb");
  if (archive == nullptr) {
    printError("Failed to open file %s\n", info.archivePath.c_str());
    (void)close(archiveFd);  // nothing was written yet
    return -4;
  }
  // Its blocks allocated at once, not block by block as the writes come (about a tenth of
  // their system time on ext4); without that, the writes fail where they would have. An
  // archive of one buffer or less is a single write: nothing to gain.
  if (layout.archiveLength > ARCHIVE_COPY_BUFFER_SIZE) {
    (void)fallocate(archiveFd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(layout.archiveLength));  // a speed-up
  }
  result = copyArchiveBytes(package.get(), archive, layout.archiveLength, info.archivePath.c_str());
  info.cutShort = result == -5;  // the file shrank while it was read
  // Buffered bytes reach the disk only on close, so a full disk can show up here first.
  if (std::fclose(archive) != 0 && result == 0) {
    printError("Failed to write on file %s, might be out of space\n", info.archivePath.c_str());
    result = -4;
  }
  return result;
}

}  // namespace

int carveArchive(const std::string& imagePath, const std::string& packagePath, const std::string& directory,
                 PackageInfo& info) {
  return carve(imagePath, packagePath, directory, info, nullptr);
}

CarveOutcome carveArchiveAhead(const std::string& imagePath, const std::string& packagePath,
                               const std::string& directory, PackageInfo& info, const RunSettings& settings) {
  return carveOutcome(carve(imagePath, packagePath, directory, info, &settings));
}

CarveOutcome carveOutcome(int result) {
  if (result == SIGNATURE_REFUSED) {
    return CarveOutcome::REFUSED;
  }
  return result < 0 ? CarveOutcome::FAILED : CarveOutcome::CARVED;
}

CopyOutcome finishArchiveCopy(PackageInfo& info) {
  const int result = info.copy ? finishBackgroundCopy(*info.copy) : 0;
  if (result == COPIED_AFTER_UNPACKING_GAVE_WAY) {
    return CopyOutcome::GAVE_WAY;
  }
  return result == 0 ? CopyOutcome::COPIED : CopyOutcome::FAILED;
}
