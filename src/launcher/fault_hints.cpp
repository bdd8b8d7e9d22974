#include "launcher/fault_hints.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/messages.h"
#include "common/mount_table.h"
#include "extract/archive_fault.h"
#include "extract/payload_size.h"

namespace {

constexpr std::int64_t FULL_MARGIN = 256 * 1024;

// Disk space taken by the file or tree at `path`, 0 when there is none; a part it cannot
// read counts 0. Not nftw, which brings 5 KB into the static stub: a walk by descriptor
// that holds one open directory per level, at most MAX_WALK_DEPTH of them. Deeper parts
// count 0 too, which can only make the space free before the run look smaller, and so
// the hint more likely, never less.
constexpr std::size_t MAX_WALK_DEPTH = 64;

std::int64_t allocatedBytes(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
    return 0;
  }
  if (!S_ISDIR(info.st_mode)) {
    return static_cast<std::int64_t>(info.st_blocks) * 512;
  }
  std::int64_t total = 0;
  std::vector<DIR*> levels;
  const int top = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* topDir = top < 0 ? nullptr : fdopendir(top);
  if (topDir == nullptr) {
    if (top >= 0) {
      (void)close(top);  // only read
    }
    return 0;
  }
  levels.push_back(topDir);
  while (!levels.empty()) {
    const dirent* entry = readdir(levels.back());
    if (entry == nullptr) {
      (void)closedir(levels.back());  // only read
      levels.pop_back();
      continue;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    const int parent = dirfd(levels.back());
    if (fstatat(parent, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) {
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      total += static_cast<std::int64_t>(info.st_blocks) * 512;
      continue;
    }
    if (levels.size() == MAX_WALK_DEPTH) {
      continue;
    }
    const int child = openat(parent, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* childDir = child < 0 ? nullptr : fdopendir(child);
    if (childDir != nullptr) {
      levels.push_back(childDir);
    } else if (child >= 0) {
      (void)close(child);  // only read
    }
  }
  return total;
}

std::string mebibytes(std::int64_t bytes) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;  // always fits
}

}  // namespace

void printNoexecHint(const std::string& extractionDir) {
  struct statvfs fileSystem;
  if (statvfs(extractionDir.c_str(), &fileSystem) != 0 || (fileSystem.f_flag & ST_NOEXEC) == 0) {
    return;
  }
  printInfo("%s is mounted noexec, so the packaged program cannot run from %s; "
            "use --sfx-extract-dir DIR with a directory on a file system that allows programs\n",
            mountPointOf(extractionDir).c_str(), extractionDir.c_str());
}

void printSpaceHint(const std::string& packagePath, const std::string& workDir, const PackageInfo& info,
                    const std::string& extractionDir) {
  struct statvfs fileSystem;
  if (statvfs(workDir.c_str(), &fileSystem) != 0) {
    return;
  }
  RecordedSizes sizes;
  if (!readRecordedSizes(packagePath, sizes)) {
    return;
  }
  const std::int64_t needed = sizes.compressed > INT64_MAX - sizes.uncompressed ? INT64_MAX
                                                                                 : sizes.compressed + sizes.uncompressed;
  std::int64_t written = allocatedBytes(extractionDir);
  if (info.archiveWritten) {
    written += allocatedBytes(info.archivePath);
  }
  const std::int64_t freeNow =
      static_cast<std::int64_t>(fileSystem.f_bavail) * static_cast<std::int64_t>(fileSystem.f_frsize);
  const std::int64_t freeBefore = freeNow + written;
  // Only a write that ran out of space leaves the file system (nearly) full; a damaged
  // archive on a small disk gets no hint.
  if (freeNow >= FULL_MARGIN || freeBefore >= needed) {
    return;
  }
  printInfo("Not enough space in %s: this package needs about %s there (%" PRId64
            " bytes: the archive and the files it unpacks), %s was free; "
            "use --sfx-extract-dir DIR with a directory on a larger file system\n",
            workDir.c_str(), mebibytes(needed).c_str(), needed, mebibytes(freeBefore).c_str());
}

void printUnwritableHint(const std::string& dir) {
  struct statvfs fileSystem;
  const bool known = statvfs(dir.c_str(), &fileSystem) == 0;
  std::string reason;
  // The effective IDs decide, as they do for the stub's own creations; the kernel's answer
  // is the system's reason (EROFS on a read-only mount, EACCES without the permission).
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    reason = std::strerror(errno);
  } else if (known && fileSystem.f_files > 0 && fileSystem.f_favail == 0) {
    reason = std::string(std::strerror(ENOSPC)) + " (no free inodes)";
  } else {
    return;
  }
  printInfo("Cannot create files in %s: %s; use --sfx-extract-dir DIR with a directory on a file system "
            "you can write to\n",
            dir.c_str(), reason.c_str());
}

void printCutShortHint(const std::string& packagePath, const PackageInfo& info) {
  if (!info.cutShort) {
    return;
  }
  printInfo("%s is %lld bytes long and ends before a whole package: the download was cut short, or the file is "
            "no package; download it again and compare its size or SHA-256 with the published ones\n",
            packagePath.c_str(), info.packageSize);
}

void printDamageHint(const PackageInfo& info, const std::string& workDir) {
  ArchiveFault fault;
  if (!info.archiveWritten || !findArchiveFault(info.archivePath, fault, workDir)) {
    return;
  }
  const std::string subject = fault.entry.empty() ? "The package's archive" : "Entry '" + fault.entry + "'";
  printInfo("%s is damaged: %s. The package was damaged or changed after it was made: download it again "
            "(--sfx-check tells the same without running anything)\n",
            subject.c_str(), fault.what.c_str());
}
