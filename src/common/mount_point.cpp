#include "common/mount_point.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/number_text.h"
#include "common/read_file.h"

namespace {

constexpr MountProbe PROBES_IN_ORDER[] = {MountProbe::ROOT_ATTRIBUTE, MountProbe::STATX_MOUNT_ID,
                                          MountProbe::FDINFO_MOUNT_ID, MountProbe::DEVICE};
constexpr char FDINFO_MOUNT_ID_KEY[] = "mnt_id:";

MountAnswer answer(bool mountPoint) {
  return mountPoint ? MountAnswer::MOUNT_POINT : MountAnswer::NOT_MOUNT_POINT;
}

// statx of the open `fd` itself. glibc answers an old kernel's ENOSYS with what fstat
// gives, so a field the kernel did not fill shows only in the masks.
bool statxOf(int fd, unsigned mask, struct statx& info) {
  return statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, mask, &info) == 0;
}

MountAnswer byRootAttribute(int entry) {
  struct statx info;
  if (!statxOf(entry, STATX_TYPE, info) || (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
    return MountAnswer::CANNOT_TELL;
  }
  return answer((info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0);
}

MountAnswer byStatxMountId(int parent, int entry) {
  struct statx above;
  struct statx below;
  if (!statxOf(parent, STATX_MNT_ID, above) || !statxOf(entry, STATX_MNT_ID, below) ||
      (above.stx_mask & STATX_MNT_ID) == 0 || (below.stx_mask & STATX_MNT_ID) == 0) {
    return MountAnswer::CANNOT_TELL;
  }
  return answer(above.stx_mnt_id != below.stx_mnt_id);
}

// The mount id in /proc/self/fdinfo of `fd`: true with `id` set, false when /proc is
// not there or the kernel writes no such line.
bool fdinfoMountId(int fd, unsigned long long& id) {
  char path[sizeof "/proc/self/fdinfo/" + 3 * sizeof(int)];
  const int length = snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
    return false;
  }
  ReadFile file(fopen(path, "re"));
  if (!file) {
    return false;
  }
  // The lines before it ("pos:", "flags:") are short: the line buffer holds them whole.
  char line[128];
  while (fgets(line, sizeof line, file.get()) != nullptr) {
    if (strncmp(line, FDINFO_MOUNT_ID_KEY, sizeof FDINFO_MOUNT_ID_KEY - 1) == 0) {
      std::uint64_t number = 0;
      if (readUnsignedNumber(skipBlanks(line + sizeof FDINFO_MOUNT_ID_KEY - 1), 10, number) == nullptr) {
        return false;
      }
      id = number;
      return true;
    }
  }
  return false;
}

MountAnswer byFdinfoMountId(int parent, int entry) {
  unsigned long long above = 0;
  unsigned long long below = 0;
  if (!fdinfoMountId(parent, above) || !fdinfoMountId(entry, below)) {
    return MountAnswer::CANNOT_TELL;
  }
  return answer(above != below);
}

MountAnswer byDevice(int parent, int entry) {
  struct stat above;
  struct stat below;
  if (fstat(parent, &above) != 0 || fstat(entry, &below) != 0) {
    return MountAnswer::CANNOT_TELL;
  }
  return answer(above.st_dev != below.st_dev);
}

}  // namespace

MountAnswer probeMountPoint(MountProbe probe, int parent, int entry) {
  switch (probe) {
    case MountProbe::ROOT_ATTRIBUTE:
      return byRootAttribute(entry);
    case MountProbe::STATX_MOUNT_ID:
      return byStatxMountId(parent, entry);
    case MountProbe::FDINFO_MOUNT_ID:
      return byFdinfoMountId(parent, entry);
    case MountProbe::DEVICE:
      return byDevice(parent, entry);
  }
  return MountAnswer::CANNOT_TELL;
}

bool isMountPoint(int parent, int entry) {
  for (MountProbe probe : PROBES_IN_ORDER) {
    const MountAnswer said = probeMountPoint(probe, parent, entry);
    if (said != MountAnswer::CANNOT_TELL) {
      return said == MountAnswer::MOUNT_POINT;
    }
  }
  return false;  // not even fstat works on it: nothing to go by
}

bool isMountPointAt(int dir, const char* name) {
  const int entry = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry < 0) {
    return false;
  }
  const bool mountPoint = isMountPoint(dir, entry);
  (void)close(entry);  // an O_PATH descriptor: nothing to lose
  return mountPoint;
}

bool isMountPointDir(int dir) {
  const int parent = openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    return probeMountPoint(MountProbe::ROOT_ATTRIBUTE, dir, dir) == MountAnswer::MOUNT_POINT;
  }
  const bool mountPoint = isMountPoint(parent, dir);
  (void)close(parent);  // an O_PATH descriptor: nothing to lose
  return mountPoint;
}
