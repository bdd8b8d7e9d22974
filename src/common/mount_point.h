#pragma once

// Whether an entry is a mount point, asked of open descriptors so that the answer is
// about what was opened, not about whatever a name leads to a moment later. A removal
// that meets one must not go on into it: what is mounted there belongs to someone else,
// and a bind mount of the very file system being emptied has the same device, so the
// device alone does not tell.

// The ways to tell, from the most precise to the least. The kernel says so itself
// (statx's STATX_ATTR_MOUNT_ROOT, Linux 5.8); else the entry's mount id differs from its
// directory's (statx's STATX_MNT_ID, also 5.8; before that the "mnt_id:" line of
// /proc/self/fdinfo, Linux 3.15); else its device differs from its directory's, which
// misses every mount of the same file system.
enum class MountProbe {
  ROOT_ATTRIBUTE,
  STATX_MOUNT_ID,
  FDINFO_MOUNT_ID,
  DEVICE,
};

enum class MountAnswer {
  MOUNT_POINT,
  NOT_MOUNT_POINT,
  CANNOT_TELL,  // this way does not work here (an older kernel, no /proc)
};

// What `probe` says of `entry`, an open file or directory (O_PATH will do) that was
// reached by name from the directory open as `parent`. DEVICE never answers CANNOT_TELL
// once fstat works, and answers NOT_MOUNT_POINT for a mount of the parent's file system.
// Nothing is printed.
MountAnswer probeMountPoint(MountProbe probe, int parent, int entry);

// Whether `entry`, reached by name from the directory `parent`, is the root of a mount:
// the first of the probes above that can tell says. A mount of the same file system goes
// unseen only where nothing but the device can tell: a kernel before 5.8 without /proc,
// or one before 3.15. Nothing is printed.
bool isMountPoint(int parent, int entry);

// Whether the entry `name` of the directory open as `dir` is a mount point, looked at
// without following a symbolic link; false when it cannot be opened. Nothing is printed.
bool isMountPointAt(int dir, const char* name);

// Whether the directory open as `dir` is a mount point, told against its parent through
// "..", which leads out of a mount to the directory that holds it. Nothing is printed.
bool isMountPointDir(int dir);
