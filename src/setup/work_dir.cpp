#include "setup/work_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/messages.h"
#include "common/mount_point.h"

namespace {

constexpr char UNIQUE_DIR_TEMPLATE[] = "/tmp/sfxter_XXXXXX";
constexpr const char* UNIQUE_DIR_ROOT = "/tmp";
constexpr mode_t NEW_DIR_MODE = 0777;
// An extraction directory inside a given directory, while the run uses it.
constexpr mode_t PRIVATE_DIR_MODE = 0700;
constexpr int OPEN_DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One directory of the tree being emptied: which directory it is, and its subdirectories
// still to be emptied and removed.
struct TreeLevel {
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> subdirs;
  std::size_t next = 0;
};

// A stream over the directory open as `dir`, from its first entry, for closedir; `dir`
// stays open. Null when none can be had.
DIR* openDirStream(int dir) {
  const int scanned = dup(dir);
  DIR* stream = scanned < 0 ? nullptr : fdopendir(scanned);
  if (stream == nullptr) {
    if (scanned >= 0) {
      (void)close(scanned);  // never read
    }
    return nullptr;
  }
  rewinddir(stream);  // the duplicate shares its position with `dir`, which may have been read before
  return stream;
}

// The one line for a mount point that a removal leaves: it is neither unmounted nor gone
// into, and the directories that hold it cannot go either. The wording the man page
// quotes; keep it one line.
void reportMountPoint(const std::string& path) {
  printError("%s is a mount point: left mounted and untouched, with the directories that hold it\n", path.c_str());
}

// The path of the directory the walk stands in, from `root` through each level's current
// subdirectory: the walk keeps no path, so it is made only for a message.
std::string pathThrough(const std::string& root, const std::vector<TreeLevel>& levels) {
  std::string path = root;
  for (const TreeLevel& level : levels) {
    path += '/';
    path += level.subdirs[level.next];
  }
  return path;
}

// unlinkat of the entry `name` of `dir`: true when it is refused because the entry is a
// mount point (EBUSY, and asked again), which the caller then reports. Other failures
// are passed over.
bool leftAsMountPoint(int dir, const char* name, int flags) {
  return unlinkat(dir, name, flags) != 0 && errno == EBUSY && isMountPointAt(dir, name);
}

// Removes every entry but the subdirectories of the directory open as `dir`, the one
// `above` leads to from `root`, and lists those. Failures of single entries are passed
// over so the rest of the tree still goes.
TreeLevel scanLevel(int dir, const std::string& root, const std::vector<TreeLevel>& above) {
  TreeLevel level;
  struct stat info;
  if (fstat(dir, &info) == 0) {
    level.device = info.st_dev;
    level.inode = info.st_ino;
  }
  DIR* stream = openDirStream(dir);
  if (stream == nullptr) {
    return level;
  }
  while (const dirent* entry = readdir(stream)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
      continue;
    }
    // A directory mounted here shows as a directory: it is looked at once it is open.
    if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      level.subdirs.push_back(name);
    } else if (unlinkat(dir, name, 0) != 0) {
      if (errno == EISDIR) {
        level.subdirs.push_back(name);  // one fstatat could not look at, a mount refusing root among them
      } else if (errno == EBUSY && isMountPointAt(dir, name)) {
        reportMountPoint(pathThrough(root, above) + "/" + name);
      }
    }
  }
  (void)closedir(stream);
  return level;
}

// Empties the directory open as `dir`, the one at `root`, and closes it. The walk goes
// down by name and back up through "..", holding one directory open at a time and its
// path nowhere, so no depth exhausts the descriptors, the stack or the system's path
// length. It never goes into a mount point: each directory is asked once it is open, so
// the answer is about the directory entered. One mounted on a directory the walk is
// already in hides only what the walk removes there, and is seen as the walk comes back.
void emptyTree(int dir, const std::string& root) {
  std::vector<TreeLevel> levels;
  levels.push_back(scanLevel(dir, root, levels));
  while (true) {
    TreeLevel& level = levels.back();
    if (level.next < level.subdirs.size()) {
      const char* name = level.subdirs[level.next].c_str();
      const int child = openat(dir, name, OPEN_DIR_FLAGS);
      // Gone already, or unreadable and maybe empty; or a mount that refuses root.
      if (child < 0) {
        if (leftAsMountPoint(dir, name, AT_REMOVEDIR)) {
          reportMountPoint(pathThrough(root, levels));
        }
        level.next += 1;
        continue;
      }
      if (isMountPoint(dir, child)) {
        (void)close(child);  // only looked at
        reportMountPoint(pathThrough(root, levels));
        level.next += 1;
        continue;
      }
      (void)close(dir);
      dir = child;
      levels.push_back(scanLevel(dir, root, levels));
      continue;
    }
    levels.pop_back();
    if (levels.empty()) {
      break;
    }
    const int parent = openat(dir, "..", OPEN_DIR_FLAGS);
    (void)close(dir);
    dir = parent;
    TreeLevel& up = levels.back();
    struct stat info;
    // A directory moved away meanwhile has another parent: removal by name must stop.
    if (dir < 0 || fstat(dir, &info) != 0 || info.st_dev != up.device || info.st_ino != up.inode) {
      break;
    }
    if (leftAsMountPoint(dir, up.subdirs[up.next].c_str(), AT_REMOVEDIR)) {
      reportMountPoint(pathThrough(root, levels));
    }
    up.next += 1;
  }
  if (dir >= 0) {
    (void)close(dir);
  }
}

// Whether the directory open as `dir` holds no entry; false when it cannot be read.
bool isEmptyDir(int dir) {
  DIR* stream = openDirStream(dir);
  if (stream == nullptr) {
    return false;
  }
  bool empty = true;
  while (const dirent* entry = readdir(stream)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  (void)closedir(stream);  // only read from
  return empty;
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  (void)umask(mask);  // put back at once; the run has one thread
  return mask;
}

// Whether a chmod by this process keeps the set-group-ID bit of a directory of group
// `group`: the kernel clears it for a caller outside the group without the privilege.
bool canKeepSetGroupId(gid_t group) {
  if (geteuid() == 0 || getegid() == group) {
    return true;
  }
  std::vector<gid_t> groups(static_cast<std::size_t>(NGROUPS_MAX) + 1);
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) {
      return true;
    }
  }
  return false;
}

// The refusal of a directory the run could neither make nor look at, for errno. The
// system's wording.
void reportNotCreated(const std::string& path) {
  printError("Failed to create directory %s: %s\n", path.c_str(), strerror(errno));
}

// Records in `claim` the directory just made at `path`, as the kernel finds it, so that
// its release can tell it from anything put there later. 0, or -1 after the message,
// the directory then removed again.
int recordMadeDir(const std::string& path, ExtractionDirClaim& claim) {
  claim.created = true;
  const int dir = open(path.c_str(), OPEN_DIR_FLAGS);
  struct stat made;
  if (dir < 0 || fstat(dir, &made) != 0) {
    reportNotCreated(path);
    if (dir >= 0) {
      (void)close(dir);  // only read from
    }
    (void)rmdir(path.c_str());  // just made, still empty: nothing of the run is left
    claim.created = false;
    return -1;
  }
  claim.device = made.st_dev;
  claim.inode = made.st_ino;
  (void)close(dir);  // only looked at
  return 0;
}

// Whether `seen`, what lstat found at `path`, may be the run's at all: a directory of
// the caller's own. Whatever else it is (the package itself, when it lies there under a
// name without extension), it is not the run's to remove. 0, or -1 after the message.
int checkExistingDir(const std::string& path, const struct stat& seen) {
  if (!S_ISDIR(seen.st_mode)) {
    printError("%s already exists and is not a directory; choose another directory\n", path.c_str());
    return -1;
  }
  if (seen.st_uid != geteuid()) {
    printError("%s already exists and belongs to user %u; remove it, or choose another directory\n", path.c_str(),
               static_cast<unsigned>(seen.st_uid));
    return -1;
  }
  return 0;
}

// Opens the directory at `path`, makes sure it is `seen` and empty, closes it to others
// unless `keepMode` (or it is closed already), and closes it again. Whether it is usable;
// `mountPoint` then tells whether it is a mount point. A directory refused gets
// `priorMode` back.
bool takeEmptyDir(const std::string& path, const struct stat& seen, mode_t priorMode, bool keepMode,
                  bool& mountPoint) {
  // O_NOFOLLOW: a link put there since is not the directory looked at; O_NONBLOCK: nor is
  // a pipe, which must not hold the run.
  const int dir = open(path.c_str(), OPEN_DIR_FLAGS | O_NONBLOCK);
  struct stat opened;
  bool usable = dir >= 0 && fstat(dir, &opened) == 0 && opened.st_dev == seen.st_dev &&
                opened.st_ino == seen.st_ino && isEmptyDir(dir);
  // Emptiness counts only once nobody else can add to it; the earlier look spares a
  // directory in use any change at all.
  if (usable && !keepMode && priorMode != PRIVATE_DIR_MODE) {
    usable = fchmod(dir, PRIVATE_DIR_MODE) == 0 && isEmptyDir(dir);
    if (!usable) {
      (void)fchmod(dir, priorMode);  // back as it was; the refusal follows
    }
  }
  mountPoint = usable && isMountPointDir(dir);
  if (dir >= 0) {
    (void)close(dir);  // only its mode was changed
  }
  return usable;
}

// Adopts the directory already at `path` into `claim`, when it is the caller's own,
// empty, and can be closed to others for the run. 0, or -1 after the message.
int adoptExistingDir(const std::string& path, ExtractionDirClaim& claim) {
  struct stat seen;
  if (lstat(path.c_str(), &seen) != 0) {
    reportNotCreated(path);
    return -1;
  }
  if (checkExistingDir(path, seen) != 0) {
    return -1;
  }
  const mode_t priorMode = seen.st_mode & 07777;
  const bool othersMayWrite = (priorMode & (S_IWGRP | S_IWOTH)) != 0;
  // Closing it would cost it its set-group-ID bit for good. Closed to other writers
  // already, it is safe as it stands and keeps its mode untouched; open to them, it can
  // be made safe only at that cost, so it is refused and left as it is.
  const bool keepMode = (priorMode & S_ISGID) != 0 && !canKeepSetGroupId(seen.st_gid);
  if (keepMode && othersMayWrite) {
    printError(
        "%s has the set-group-ID bit of a group you are not in, and others may write to it: closing it to them "
        "for the run would clear that bit for good; take away their write permission (chmod go-w), or choose "
        "another directory\n",
        path.c_str());
    return -1;
  }
  bool mountPoint = false;
  if (!takeEmptyDir(path, seen, priorMode, keepMode, mountPoint)) {
    printError("%s already exists and is not an empty directory; remove it, or choose another directory\n",
               path.c_str());
    return -1;
  }
  claim.adopted = true;
  claim.mountPoint = mountPoint;
  claim.priorMode = priorMode;
  claim.device = seen.st_dev;
  claim.inode = seen.st_ino;
  return 0;
}

// Whether the directory open as `dir` (negative when it could not be opened) is the one
// `claim` holds, with `info` filled from it then. One mounted on since, while the claimed
// one was no mount point, hides it or is it bound on itself: not the claimed one either.
bool isClaimedDir(int dir, const ExtractionDirClaim& claim, bool mountPoint, struct stat& info) {
  return dir >= 0 && fstat(dir, &info) == 0 && info.st_dev == claim.device && info.st_ino == claim.inode &&
         !(mountPoint && !claim.mountPoint);
}

// Leaves alone what is at `path`, open as `dir` (negative when it could not be opened):
// not the directory the run claimed. `wouldHaveRemoved` when it is a mount point and the
// run would have removed something there: something mounted on it since hides the run's
// own directory, or is that directory bound on itself, so the run says why it does not.
void leaveUnclaimed(const std::string& path, int dir, bool wouldHaveRemoved) {
  if (wouldHaveRemoved) {
    reportMountPoint(path);
  }
  if (dir >= 0) {
    (void)close(dir);  // not the directory the run claimed: left alone
  }
}

// Gives the claimed directory open as `dir`, of status `info`, the mode it is to keep.
// One the run made gets the mode it would have had from makeDir (and a set-group-ID bit
// it took from its parent): what an extract-only run leaves is for the user to use.
void giveBackMode(int dir, const ExtractionDirClaim& claim, const struct stat& info) {
  const mode_t mode = claim.created ? (NEW_DIR_MODE & ~ownerUsableMask()) | (info.st_mode & S_ISGID) : claim.priorMode;
  // An unchanged mode is not set again: a chmod by an owner outside the group would
  // clear the set-group-ID bit.
  if ((info.st_mode & 07777) != mode) {
    (void)fchmod(dir, mode);  // stays usable anyway
  }
}

}  // namespace

mode_t ownerUsableMask() {
  return currentUmask() & (S_IRWXG | S_IRWXO);
}

int prepareWorkDir(bool extractDirGiven, const std::string& extractDir, std::string& tempRoot, std::string& workDir) {
  if (!extractDirGiven) {
    return makeUniqueWorkDir(tempRoot, workDir);
  }
  const std::string& given = extractDir;
  mode_t mode = fileMode(given);
  if (mode == static_cast<mode_t>(-1)) {
    printError("Failed to access directory %s: %s\n", given.c_str(), strerror(errno));
    return -1;
  }
  if ((mode & S_IFMT) != S_IFDIR) {
    printError("%s is not a directory\n", given.c_str());
    return -1;
  }
  tempRoot = given;
  workDir = given;
  return 0;
}

int makeUniqueWorkDir(std::string& tempRoot, std::string& workDir) {
  tempRoot = UNIQUE_DIR_ROOT;
  char name[sizeof UNIQUE_DIR_TEMPLATE];
  memcpy(name, UNIQUE_DIR_TEMPLATE, sizeof name);
  // mkdtemp asks for 0700 under the umask; one that takes the owner's bits would leave a
  // directory the run can neither use nor remove.
  const mode_t mask = umask(ownerUsableMask());
  const char* made = mkdtemp(name);
  (void)umask(mask);  // the commands get the caller's own umask
  if (made == nullptr) {
    printError("Failed to create temporary directory\n");
    return -1;
  }
  workDir = name;
  return 0;
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') {
    return path;
  }
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return path;
  }
  std::string result = resolved;
  free(resolved);
  return result;
}

int claimExtractionDir(const std::string& path, ExtractionDirClaim& claim) {
  claim = ExtractionDirClaim();
  // Made 0700 whatever the umask: a directory the run could not read it could neither
  // fill nor remove.
  if (makeOwnerUsableDir(path, PRIVATE_DIR_MODE) == 0) {
    return recordMadeDir(path, claim);
  }
  if (errno != EEXIST) {
    reportNotCreated(path);
    return -1;
  }
  return adoptExistingDir(path, claim);
}

void releaseExtractionDir(const std::string& path, const ExtractionDirClaim& claim, bool unpackedInto,
                          bool extractOnly) {
  if (!claim.created && !claim.adopted) {
    return;
  }
  const int dir = open(path.c_str(), OPEN_DIR_FLAGS);
  const bool mountPoint = dir >= 0 && isMountPointDir(dir);
  struct stat info;
  if (!isClaimedDir(dir, claim, mountPoint, info)) {
    leaveUnclaimed(path, dir, mountPoint && !extractOnly && (unpackedInto || claim.created));
    return;
  }
  if (unpackedInto && !extractOnly) {
    const int contents = dup(dir);
    if (contents >= 0) {
      emptyTree(contents, path);
    }
  }
  if (claim.created && !extractOnly) {
    (void)rmdir(path.c_str());  // a leftover inside keeps it; nothing more to do then
  } else {
    giveBackMode(dir, claim, info);
  }
  (void)close(dir);  // only its mode was changed
}

int makeDir(const std::string& path) {
  return makeOwnerUsableDir(path, NEW_DIR_MODE) == 0 ? 0 : errno;
}

int makeOwnerUsableDir(const std::string& path, mode_t mode) {
  // The mode is set as the directory is made, so there is no moment in which it is
  // open to others or closed to its owner.
  const mode_t mask = umask(ownerUsableMask());
  const int result = mkdir(path.c_str(), mode);
  const int error = errno;
  (void)umask(mask);  // the commands get the caller's own umask
  errno = error;
  return result;
}

void removeTree(const std::string& path) {
  if (path.empty() || path == "/") {
    return;
  }
  // A link is removed as an entry, never followed; an entry already gone needs nothing.
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    (void)removeFile(path);  // a failure is passed over; a mount point has been reported
    return;
  }
  const int dir = open(path.c_str(), OPEN_DIR_FLAGS);
  if (dir >= 0 && isMountPointDir(dir)) {
    (void)close(dir);  // only looked at
    reportMountPoint(path);
    return;
  }
  if (dir >= 0) {
    emptyTree(dir, path);
  }
  (void)rmdir(path.c_str());  // a mount point left inside keeps it
}

int removeFile(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string holder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int dir = open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return -1;
  }
  const int removed = removeFileAt(dir, name.c_str(), path);
  const int error = errno;
  (void)close(dir);  // an O_PATH descriptor: nothing to lose
  errno = error;
  return removed;
}

int removeFileAt(int dir, const char* name, const std::string& path) {
  if (unlinkat(dir, name, 0) == 0) {
    return 0;
  }
  const int error = errno;
  if (error == EBUSY && isMountPointAt(dir, name)) {
    reportMountPoint(path);
  }
  errno = error;
  return -1;
}

int openGivenDir(const std::string& path, dev_t device, ino_t inode) {
  const int dir = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return -1;
  }
  struct stat info;
  if (fstat(dir, &info) == 0 && info.st_dev == device && info.st_ino == inode) {
    return dir;
  }
  if (isMountPointDir(dir)) {
    reportMountPoint(path);
  }
  (void)close(dir);  // an O_PATH descriptor: nothing to lose
  return -1;
}

mode_t fileMode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    return static_cast<mode_t>(-1);
  }
  return info.st_mode;
}
