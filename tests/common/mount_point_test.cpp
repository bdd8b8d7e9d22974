// Every way of telling a mount point, on real mounts: the ones an older kernel falls back
// on must agree with the kernel's own answer wherever they can tell at all.

#include "common/mount_point.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/files.h"
#include "support/private_mount.h"
#include "support/scratch_dir.h"

namespace {

class MountPointTest : public ScratchDirTest {};

char letter(MountAnswer answer) {
  switch (answer) {
    case MountAnswer::MOUNT_POINT:
      return 'M';
    case MountAnswer::NOT_MOUNT_POINT:
      return '-';
    case MountAnswer::CANNOT_TELL:
      return '?';
  }
  return '!';
}

}  // namespace

// One line per entry: what each probe says (M a mount point, - not), then isMountPoint,
// isMountPointAt and, for a directory, isMountPointDir. Only the device misses a mount of
// the file system it lies on; a directory or file inside a mount is no mount point.
TEST_F(MountPointTest, EveryProbeTellsRealMounts) {
  makeDirs(path("data/inner"));
  writeFile(path("data/f"), "x");
  writeFile(path("source"), "x");
  makeDirs(path("top/plain"));
  makeDirs(path("top/bound"));
  makeDirs(path("top/tmpfs"));
  writeFile(path("top/file"), "x");
  writeFile(path("top/over"), "x");
  struct Entry {
    const char* name;
    bool directory;
    const char* expected;  // the four probes, then the three calls
  };
  const Entry entries[] = {
      {"plain", true, "---- ---"},         {"file", false, "---- --"},
      {"bound", true, "MMM- MMM"},         {"tmpfs", true, "MMMM MMM"},
      {"over", false, "MMM- MM"},          {"bound/inner", true, "---- ---"},
      {"bound/f", false, "---- --"},
  };
  std::string skip;
  ProcessResult run = runWithPrivateMounts(
      [&] {
        if (mount(path("data").c_str(), path("top/bound").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount("tmpfs", path("top/tmpfs").c_str(), "tmpfs", 0, "size=64k") != 0 ||
            mount(path("source").c_str(), path("top/over").c_str(), nullptr, MS_BIND, nullptr) != 0) {
          std::printf("cannot mount: %s\n", std::strerror(errno));
          return 1;
        }
        for (const Entry& e : entries) {
          const std::string name = e.name;
          const std::string::size_type slash = name.rfind('/');
          const std::string holder = path("top") + (slash == std::string::npos ? "" : "/" + name.substr(0, slash));
          const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
          const int parent = open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
          const int entry = openat(parent, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
          std::string said;
          for (MountProbe probe : {MountProbe::ROOT_ATTRIBUTE, MountProbe::STATX_MOUNT_ID,
                                   MountProbe::FDINFO_MOUNT_ID, MountProbe::DEVICE}) {
            said += letter(probeMountPoint(probe, parent, entry));
          }
          said += ' ';
          said += isMountPoint(parent, entry) ? 'M' : '-';
          said += isMountPointAt(parent, base.c_str()) ? 'M' : '-';
          if (e.directory) {
            const int dir = openat(parent, base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            said += isMountPointDir(dir) ? 'M' : '-';
            (void)close(dir);
          }
          std::printf("%s: %s\n", e.name, said.c_str());
          (void)close(entry);
          (void)close(parent);
        }
        for (const char* mounted : {"top/bound", "top/tmpfs", "top/over"}) {
          if (umount(path(mounted).c_str()) != 0) std::printf("cannot unmount %s\n", mounted);
        }
        return 0;
      },
      skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::string expected;
  for (const Entry& e : entries) expected += std::string(e.name) + ": " + e.expected + "\n";
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out, expected);
}
