#pragma once

#include <sys/types.h>

#include <string>

// Settles the working directory: a fresh /tmp/sfxter_XXXXXX, or, when `extractDirGiven`,
// the existing directory `extractDir` given with --sfx-extract-dir (neither created nor
// changed).
// 0: `tempRoot` and `workDir` set. -1: a "-E- " message has been written.
int prepareWorkDir(bool extractDirGiven, const std::string& extractDir, std::string& tempRoot, std::string& workDir);

// tempRoot := "/tmp" (even on failure); mkdtemp of "/tmp/sfxter_XXXXXX" into workDir.
// 0, or -1 after "-E- Failed to create temporary directory\n".
int makeUniqueWorkDir(std::string& tempRoot, std::string& workDir);

// An absolute path for `path`: empty and absolute paths unchanged; others through
// realpath, or unchanged when realpath fails.
std::string absolutePath(const std::string& path);

// How a run with --sfx-extract-dir holds its extraction directory, for the clean-up.
struct ExtractionDirClaim {
  bool created = false;  // made by this run
  bool adopted = false;  // an empty directory of the caller's that stood there before
  mode_t priorMode = 0;  // the adopted directory's permission bits, given back at the end
  // Which directory was claimed, so that the clean-up touches no other.
  dev_t device = 0;
  ino_t inode = 0;
  // An adopted directory that was a mount point already: the run's files went into that
  // mount, so the clean-up goes in too. Any other found a mount point at the end has been
  // bound there since, on itself as well, where device and inode cannot tell.
  bool mountPoint = false;
};

// Claims `path`, the extraction directory inside a given directory: made anew, or an
// empty directory of the effective user's that stands there already. Either is closed to
// everyone else (mode 0700) while the run uses it: other users may be able to reach it,
// and what it holds is run as its caller. The one exception is an adopted directory with
// the set-group-ID bit of a group the caller is not in, which no chmod of the caller's
// could give back: closed to other writers already, it keeps its mode untouched; open to
// them, it is refused. Anything else at `path` (a file, a link, a directory that is not
// empty or is another user's) is refused and left exactly as it is.
// 0 with `claim` filled, or -1 after one "-E- " line naming `path`.
int claimExtractionDir(const std::string& path, ExtractionDirClaim& claim);

// Ends the run's use of the directory `claim` names. What it holds is the run's only when
// `unpackedInto` (the run wrote its archive, so it may have unpacked there): then,
// unless `extractOnly`, everything inside goes. Before that, anything inside came from
// elsewhere (another run of the same user that reached the directory at the same moment)
// and stays. Unless `extractOnly`, a directory the run made goes too, when empty. A
// directory that stays gets its permissions back: an adopted one its earlier mode, one
// the run made the mode the umask gives a new directory. Nothing when `path` no longer is
// the claimed directory, or is a mount point that it was not when claimed (then, where
// the run would have removed something, one "-E- " line says so). A mount point inside
// is left as removeTree leaves it. Other failures are passed over.
void releaseExtractionDir(const std::string& path, const ExtractionDirClaim& claim, bool unpackedInto,
                          bool extractOnly);

// mkdir with mode 0777, less the umask but for its owner bits: 0, or the errno value.
int makeDir(const std::string& path);

// The umask less its owner bits: what the run makes, it must itself be able to list,
// enter, fill and remove, whatever the caller's umask takes away.
mode_t ownerUsableMask();

// mkdir of `path` with `mode`, less the process umask but for its owner bits: whatever
// the umask, the run can list, enter, fill and remove what it makes. 0, or -1 with errno
// as mkdir set it. The umask is the caller's again on return.
int makeOwnerUsableDir(const std::string& path, mode_t mode);

// Removes the entry at `path` and, for a directory, everything below it, depth first, in
// process. Symbolic links are removed, never followed; entries already gone are ignored;
// failures of single entries are passed over. "/" and the empty path are refused.
// It never goes into another mount, not even one of the same file system: a mount point
// (`path` itself, a directory or a file below it) stays mounted with all it holds, the
// directories that hold it stay too, and one "-E- " line per mount point names its path.
// Nothing is unmounted: the mount may be the very data the caller bound there to keep.
void removeTree(const std::string& path);

// unlink: 0, or -1 with errno as unlink set it. A mount point at `path` is left with the
// "-E- " line removeTree writes for one.
int removeFile(const std::string& path);

// unlinkat of the entry `name` of the directory open as `dir` (O_PATH will do), the one
// `path` names, as removeFile.
int removeFileAt(int dir, const char* name, const std::string& path);

// Opens `path`, the directory given with --sfx-extract-dir, for the run's finish: its
// descriptor (O_PATH), or -1 when it no longer is the directory of `device` and `inode`
// the run started in. Then nothing the run finds there by name is the run's to remove:
// what it made lies hidden under a mount made on `path` since, which the "-E- " line of
// removeTree names, or the directory was moved away, which goes unsaid.
int openGivenDir(const std::string& path, dev_t device, ino_t inode);

// The mode bits stat reports (following symbolic links), or -1 with errno as stat set it.
mode_t fileMode(const std::string& path);
