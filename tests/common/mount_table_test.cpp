#include "common/mount_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lines as the kernel writes them in /proc/self/mounts.
TEST(MountTable, ReadsTheDirectoryOfALine) {
  struct Case {
    const char* line;
    bool read;
    const char* dir;
  } cases[] = {
      {"/dev/sda1 / ext4 rw,relatime 0 0\n", true, "/"},
      {"tmpfs /tmp tmpfs rw,nosuid,nodev,noexec 0 0\n", true, "/tmp"},
      {"tmpfs /mnt/a\\040b\\011c tmpfs rw 0 0\n", true, "/mnt/a b\tc"},
      {"none /mnt/new\\012line\\134back none rw 0 0", true, "/mnt/new\nline\\back"},
      {"none /mnt/not\\04 none rw 0 0\n", true, "/mnt/not\\04"},  // no escape: left as it is
      {"none /mnt/end\\040", true, "/mnt/end "},
      {"device-only\n", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string dir = "before";
    EXPECT_EQ(mountTableDirectory(c.line, dir), c.read);
    EXPECT_EQ(dir, c.dir);
  }
}

// The machine's own table: "/" holds everything, /proc is a mount of its own.
TEST(MountTable, FindsTheMountPointOfAPath) {
  EXPECT_EQ(mountPointOf("/"), "/");
  EXPECT_EQ(mountPointOf("/proc/self"), "/proc");
  EXPECT_EQ(mountPointOf("/proc"), "/proc");
  EXPECT_EQ(mountPointOf("/procx"), mountPointOf("/"));
}

}  // namespace
