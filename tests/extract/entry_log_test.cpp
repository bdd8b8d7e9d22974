#include "extract/entry_log.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/private_mount.h"
#include "support/scratch_dir.h"

namespace {

class EntryLogTest : public ScratchDirTest {};

// The log of an entry that made the file `name` and the directories `dirs`.
EntryLog madeFile(const std::string& name, const std::vector<std::string>& dirs) {
  EntryLog log;
  log.name = name;
  log.createdFile = true;
  for (const std::string& dir : dirs) logCreatedDir(log, dir);
  return log;
}

}  // namespace

// The undo goes by the entries' names. Mounted on since the entry made it, a directory of
// an entry's path would lead the name into the mount, where a file or an empty directory
// of the same name is someone else's: it stays, and so does the entry's own, hidden
// under the mount. A mount on the entry itself is no way in: unlink and rmdir refuse a
// mount point. Entries that no mount touches are undone as ever.
TEST_F(EntryLogTest, UndoNeverGoesIntoAMount) {
  const std::string out = path("out");
  makeDirs(out + "/a/b/e");  // the entries' own, before the mount
  writeFile(out + "/a/b/f", "the entry's");
  makeDirs(out + "/c");
  writeFile(out + "/c/g", "the entry's");
  writeFile(path("bound-file"), "keep me");
  makeDirs(out + "/d");
  writeFile(out + "/d/h", "the entry's");
  std::vector<EntryLog> logs = {
      madeFile("a/b/f", {"a", "a/b"}),
      madeFile("c/./g", {"c"}),
      madeFile("d//h", {"d"}),
  };
  EntryLog dirEntry;
  dirEntry.name = "a/b/e/";
  logCreatedDir(dirEntry, "a/b/e");
  logs.push_back(dirEntry);
  std::string skip;
  ProcessResult run = runWithPrivateMounts(
      [&] {
        if (mount("tmpfs", (out + "/a/b").c_str(), "tmpfs", 0, "size=64k") != 0 ||
            mount(path("bound-file").c_str(), (out + "/c/g").c_str(), nullptr, MS_BIND, nullptr) != 0) {
          std::printf("cannot mount: %s\n", std::strerror(errno));
          return 1;
        }
        makeDirs(out + "/a/b/e");  // the mount's own, of the same names
        writeFile(out + "/a/b/f", "the mount's");
        if (chdir(out.c_str()) != 0) return 2;
        std::vector<EntryLog*> undone;
        for (EntryLog& log : logs) undone.push_back(&log);
        undoEntries(undone);
        for (const std::string& entry : listTree(out)) std::printf("%s\n", entry.c_str());
        std::printf("f: %s\ng: %s\n", readFile(out + "/a/b/f").c_str(), readFile(out + "/c/g").c_str());
        for (const char* mounted : {"/a/b", "/c/g"}) {
          if (umount((out + mounted).c_str()) != 0) std::printf("cannot unmount %s\n", mounted);
        }
        return 0;
      },
      skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "a/\na/b/\na/b/e/\na/b/f\nc/\nc/g\nf: the mount's\ng: keep me\n");
  EXPECT_EQ(run.err, "");
  // Unmounted: the entries' own, hidden by the mounts, are still there.
  EXPECT_EQ(listTree(out), (std::vector<std::string>{"a/", "a/b/", "a/b/e/", "a/b/f", "c/", "c/g"}));
  EXPECT_EQ(readFile(out + "/a/b/f"), "the entry's");
  EXPECT_EQ(readFile(path("bound-file")), "keep me");
}
