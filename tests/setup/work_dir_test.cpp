#include "setup/work_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/private_mount.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace {

class WorkDir : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    startDir = cwd;
  }
  void TearDown() override {
    ASSERT_EQ(chdir(startDir.c_str()), 0);
    ScratchDirTest::TearDown();
  }
  void enterScratch() {
    ASSERT_EQ(chdir(scratch.c_str()), 0);
  }

  std::string startDir;
};

// The line the removal writes for each mount point it leaves.
std::string mountPointLine(const std::string& path) {
  return "-E- " + path + " is a mount point: left mounted and untouched, with the directories that hold it\n";
}

// mount(2), or a line on standard output and false.
bool mountOrSay(const std::string& source, const std::string& target, const char* type, unsigned long flags,
                const char* options = nullptr) {
  if (mount(source.c_str(), target.c_str(), type, flags, options) == 0) return true;
  std::printf("cannot mount %s on %s: %s\n", source.c_str(), target.c_str(), std::strerror(errno));
  return false;
}

// umount(2), or a line on standard output.
void unmountOrSay(const std::string& target) {
  if (umount(target.c_str()) != 0) std::printf("cannot unmount %s: %s\n", target.c_str(), std::strerror(errno));
}

void printTree(const std::string& root) {
  for (const std::string& entry : listTree(root)) std::printf("%s\n", entry.c_str());
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line + "\n");
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace

TEST_F(WorkDir, GivenDirectoryIsUsedAsTyped) {
  makeDirs(path("d"));
  ASSERT_EQ(symlink("d", path("link").c_str()), 0);
  enterScratch();
  for (const std::string& dir :
       {scratch + "/d", std::string("d"), std::string("link"), std::string("."), std::string("./"), scratch + "/d/"}) {
    std::string tempRoot = "unset", workDir = "unset";
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepareWorkDir(true, dir, tempRoot, workDir), 0) << dir;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(tempRoot, dir);
    EXPECT_EQ(workDir, dir);
  }
  EXPECT_EQ(listTree(scratch), (std::vector<std::string>{"d/", "link"}));
}

TEST_F(WorkDir, UnusableGivenDirectoryIsRefusedWithItsReason) {
  writeFile(path("file"), "x");
  ASSERT_EQ(symlink("missing", path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("file", path("tofile").c_str()), 0);
  struct Case {
    std::string dir, message;
  } cases[] = {
      {path("file"), "-E- " + path("file") + " is not a directory\n"},
      {path("tofile"), "-E- " + path("tofile") + " is not a directory\n"},
      {path("missing"), "-E- Failed to access directory " + path("missing") + ": No such file or directory\n"},
      {path("dangling"), "-E- Failed to access directory " + path("dangling") + ": No such file or directory\n"},
      {path("file/x"), "-E- Failed to access directory " + path("file/x") + ": Not a directory\n"},
      {"", "-E- Failed to access directory : No such file or directory\n"},
  };
  for (const Case& c : cases) {
    std::string tempRoot = "unset", workDir = "unset";
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepareWorkDir(true, c.dir, tempRoot, workDir), -1) << c.dir;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(workDir, "unset");
  }
  EXPECT_EQ(listTree(scratch), (std::vector<std::string>{"dangling", "file", "tofile"}));
}

// Private, and usable by its owner whatever the umask: one that takes the owner's bits
// would otherwise leave a directory the run can neither fill nor remove.
TEST_F(WorkDir, DefaultIsAFreshPrivateDirectoryUnderTmp) {
  for (mode_t mask : {022, 0400, 0777}) {
    umask(mask);
    std::string tempRoot, first, second;
    ASSERT_EQ(prepareWorkDir(false, "", tempRoot, first), 0);
    ASSERT_EQ(makeUniqueWorkDir(tempRoot, second), 0);
    EXPECT_EQ(umask(022), mask);
    EXPECT_EQ(tempRoot, "/tmp");
    EXPECT_NE(first, second);
    for (const std::string& dir : {first, second}) {
      EXPECT_EQ(dir.size(), 18u) << dir;
      EXPECT_EQ(dir.rfind("/tmp/sfxter_", 0), 0u) << dir;
      EXPECT_EQ(modeOf(dir), static_cast<mode_t>(S_IFDIR | 0700)) << dir << " umask " << mask;
      removeTree(dir);
      EXPECT_FALSE(pathExists(dir));
    }
  }
}

TEST_F(WorkDir, AbsolutePathResolvesOnlyRelativePaths) {
  makeDirs(path("a/b"));
  ASSERT_EQ(symlink("a/b", path("link").c_str()), 0);
  enterScratch();
  struct Case {
    std::string given, expected;
  } cases[] = {
      {"", ""},
      {"/x/../y//", "/x/../y//"},  // absolute: never normalised, need not exist
      {scratch + "/link/", scratch + "/link/"},
      {".", realScratch},
      {"./", realScratch},
      {"a/b/../b/", realScratch + "/a/b"},
      {"link", realScratch + "/a/b"},
      {"missing/dir", "missing/dir"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(absolutePath(c.given), c.expected) << c.given;
  }
}

// The umask counts but for the owner's bits, which the run needs on what it makes.
TEST_F(WorkDir, MakeDirReportsTheErrorNumber) {
  for (mode_t mask : {027, 0477}) {
    umask(mask);
    EXPECT_EQ(makeDir(path("new")), 0);
    EXPECT_EQ(umask(mask), mask);
    EXPECT_EQ(modeOf(path("new")), static_cast<mode_t>(S_IFDIR | (0777 & ~mask) | 0700)) << mask;
    ASSERT_EQ(rmdir(path("new").c_str()), 0);
  }
  umask(027);
  EXPECT_EQ(makeDir(path("new")), 0);
  EXPECT_EQ(makeDir(path("new")), EEXIST);
  EXPECT_EQ(makeDir(path("missing/new")), ENOENT);
  umask(022);
}

// Only a new directory, or an empty one of the caller's, becomes the extraction
// directory; it is closed to others while the run holds it. Whatever else stands at the
// path is refused, with one line, and left as it was.
TEST_F(WorkDir, ClaimExtractionDirTakesANewOrAnEmptyDirectoryOfTheCallersOnly) {
  makeDirs(path("empty"), 0751);
  makeDirs(path("full/deep"));
  writeFile(path("full/f"), "keep");
  writeFile(path("file"), "keep me");
  ASSERT_EQ(symlink("empty", path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  makeDirs(path("theirs"));
  ASSERT_EQ(chmod(path("theirs").c_str(), 0777), 0);
  ASSERT_EQ(chown(path("theirs").c_str(), 65534, 65534), 0);
  const std::string notEmpty = " already exists and is not an empty directory; remove it, or choose another directory\n";
  const std::string notADir = " already exists and is not a directory; choose another directory\n";
  struct Case {
    std::string name;
    int result;
    std::string err;
    bool created, adopted;
    mode_t priorMode;
  } cases[] = {
      {"fresh", 0, "", true, false, 0},
      {"empty", 0, "", false, true, 0751},
      {"full", -1, "-E- " + path("full") + notEmpty, false, false, 0},
      {"file", -1, "-E- " + path("file") + notADir, false, false, 0},
      {"link", -1, "-E- " + path("link") + notADir, false, false, 0},
      {"fifo", -1, "-E- " + path("fifo") + notADir, false, false, 0},
      {"theirs", -1,
       "-E- " + path("theirs") + " already exists and belongs to user 65534; remove it, or choose another directory\n",
       false, false, 0},
      {"missing/x", -1, "-E- Failed to create directory " + path("missing/x") + ": No such file or directory\n",
       false, false, 0},
  };
  const std::vector<std::string> others = {"fifo", "file", "full/", "full/deep/", "full/f", "link", "theirs/"};
  umask(0277);  // would leave a new directory unusable to its owner
  for (const Case& c : cases) {
    ExtractionDirClaim claim;
    testing::internal::CaptureStderr();
    EXPECT_EQ(claimExtractionDir(path(c.name), claim), c.result) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(claim.created, c.created) << c.name;
    EXPECT_EQ(claim.adopted, c.adopted) << c.name;
    EXPECT_EQ(claim.priorMode, c.priorMode) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(modeOf(path(c.name)), static_cast<mode_t>(S_IFDIR | 0700)) << c.name;
    }
  }
  umask(022);
  std::vector<std::string> expected = {"empty/", "fresh/"};
  expected.insert(expected.end(), others.begin(), others.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listTree(scratch), expected);
  EXPECT_EQ(modeOf(path("full")), static_cast<mode_t>(S_IFDIR | 0755));
  EXPECT_EQ(modeOf(path("theirs")), static_cast<mode_t>(S_IFDIR | 0777));
  EXPECT_EQ(readFile(path("file")), "keep me");
}

// The end of a run: what it unpacked goes unless it was asked to keep it; a directory it
// made goes with it; one that stays gets its permissions back. A run that never wrote its
// archive unpacked nothing, so what lies inside is not its own. A directory that is no
// longer the one claimed is not touched.
TEST_F(WorkDir, ReleaseExtractionDirRemovesOnlyWhatTheRunMade) {
  const std::vector<std::string> contents = {"a/", "a/b/", "a/b/f", "g"};
  struct Case {
    std::string name;
    bool existed, unpackedInto, extractOnly;
    std::vector<std::string> after;  // empty and mode 0: gone
    mode_t modeAfter;
  } cases[] = {
      {"made, removed", false, true, false, {}, 0},
      {"made, kept", false, true, true, contents, 0750},
      {"adopted, emptied", true, true, false, {}, 0751},
      {"adopted, kept", true, true, true, contents, 0751},
      {"made, not unpacked into", false, false, false, contents, 0700},
      {"adopted, not unpacked into", true, false, false, contents, 0751},
  };
  umask(027);
  for (const Case& c : cases) {
    const std::string dir = path(c.name);
    if (c.existed) {
      makeDirs(dir);
      ASSERT_EQ(chmod(dir.c_str(), 0751), 0);
    }
    ExtractionDirClaim claim;
    ASSERT_EQ(claimExtractionDir(dir, claim), 0) << c.name;
    makeDirs(dir + "/a/b", 0500);  // the run's own output, however closed
    writeFile(dir + "/a/b/f", "x", 0);
    writeFile(dir + "/g", "x");
    releaseExtractionDir(dir, claim, c.unpackedInto, c.extractOnly);
    EXPECT_EQ(pathExists(dir), c.modeAfter != 0) << c.name;
    if (pathExists(dir)) {
      EXPECT_EQ(listTree(dir), c.after) << c.name;
      EXPECT_EQ(modeOf(dir), S_IFDIR | c.modeAfter) << c.name;
    }
  }
  umask(022);

  ExtractionDirClaim claim;
  ASSERT_EQ(claimExtractionDir(path("swapped"), claim), 0);
  ASSERT_EQ(rename(path("swapped").c_str(), path("away").c_str()), 0);
  makeDirs(path("swapped"));
  writeFile(path("swapped/not-the-runs"), "x");
  releaseExtractionDir(path("swapped"), claim, true, false);
  EXPECT_EQ(listTree(path("swapped")), std::vector<std::string>{"not-the-runs"});
  EXPECT_TRUE(isDirectory(path("away")));
  removeScratchTree(path("away"));
}

TEST_F(WorkDir, RemoveTreeRemovesLinksWithoutFollowingThem) {
  makeDirs(path("outside/dir"));
  writeFile(path("outside/file"), "target");
  writeFile(path("outside/dir/kept"), "target");
  makeDirs(path("tree/a/b/c"));
  writeFile(path("tree/a/b/c/f"), "x");
  writeFile(path("tree/a/ro"), "x", 0);
  writeFile(path("tree/.hidden"), "x");
  ASSERT_EQ(mkfifo(path("tree/a/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(path("outside/file").c_str(), path("tree/tofile").c_str()), 0);
  ASSERT_EQ(symlink(path("outside/dir").c_str(), path("tree/a/todir").c_str()), 0);
  ASSERT_EQ(symlink("../../outside", path("tree/a/relative").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", path("tree/dangling").c_str()), 0);
  ASSERT_EQ(chmod(path("tree/a/b").c_str(), 0500), 0);  // root may remove inside it anyway

  removeTree(path("tree"));

  EXPECT_FALSE(pathExists(path("tree")));
  EXPECT_EQ(listTree(scratch),
            (std::vector<std::string>{"outside/", "outside/dir/", "outside/dir/kept", "outside/file"}));
  EXPECT_EQ(readFile(path("outside/file")), "target");
}

// A payload or its command may nest deeper than the system's path limit counted from
// "/", though every step stays short: the whole tree must still go.
TEST_F(WorkDir, RemoveTreeRemovesATreeDeeperThanThePathLimit) {
  const std::string component(200, 'd');
  makeDirs(path("deep"));
  int dir = open(path("deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (std::size_t depth = 0; depth * (component.size() + 1) < 2 * PATH_MAX; ++depth) {
    ASSERT_EQ(mkdirat(dir, component.c_str(), 0755), 0);
    int next = openat(dir, component.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(close(dir), 0);
    ASSERT_GE(next, 0);
    dir = next;
  }
  int file = openat(dir, "f", O_WRONLY | O_CREAT, 0644);
  EXPECT_GE(file, 0);
  EXPECT_EQ(close(file), 0);
  EXPECT_EQ(close(dir), 0);
  writeFile(path("keep"), "x");

  removeTree(path("deep"));

  EXPECT_EQ(listDir(scratch), std::vector<std::string>{"keep"});
  (void)runProcess("/bin/rm", {"-rf", path("deep")});  // what a failed removal left
}

TEST_F(WorkDir, RemoveTreeGivenALinkRemovesOnlyTheLink) {
  makeDirs(path("target"));
  writeFile(path("target/f"), "x");
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  removeTree(path("link"));
  EXPECT_EQ(listTree(scratch), (std::vector<std::string>{"target/", "target/f"}));
}

TEST_F(WorkDir, RemoveTreeTakesThePathAsOneArgument) {
  const std::string hostile = "-rf x; rm -r $HOME '\"`";
  makeDirs(path(hostile + "/sub"));
  makeDirs(path("x"));
  writeFile(path(hostile + "/sub/f"), "x");
  writeFile(path("x/kept"), "x");
  removeTree(path(hostile));
  removeTree(path("not there"));  // already gone: nothing to do, nothing to report
  EXPECT_EQ(listTree(scratch), (std::vector<std::string>{"x/", "x/kept"}));
}

TEST_F(WorkDir, RemoveTreeRefusesTheEmptyPath) {
  // An empty path must not fall back on the current directory.
  writeFile(path("f"), "x");
  enterScratch();
  removeTree("");
  EXPECT_EQ(listTree(scratch), std::vector<std::string>{"f"});
}

TEST_F(WorkDir, RemoveFileAndFileMode) {
  writeFile(path("f"), "x", 0640);
  makeDirs(path("d"));
  ASSERT_EQ(symlink("d", path("link").c_str()), 0);
  EXPECT_EQ(fileMode(path("f")), static_cast<mode_t>(S_IFREG | 0640));
  EXPECT_EQ(fileMode(path("link")), static_cast<mode_t>(S_IFDIR | 0755));
  errno = 0;
  EXPECT_EQ(fileMode(path("missing")), static_cast<mode_t>(-1));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(removeFile(path("f")), 0);
  EXPECT_EQ(removeFile(path("f")), -1);
  EXPECT_EQ(removeFile(path("link")), 0);
  EXPECT_EQ(listTree(scratch), std::vector<std::string>{"d/"});
}

// Three kinds of mount inside a tree being removed, each on the tree's own file system
// where that is possible: a directory bound in, a tmpfs a few levels down, a file bound
// over one of the tree's files. Whichever removal meets them, each stays mounted with all
// it holds (and what it hides), the directories that hold it stay, everything else goes,
// and each is named on one line.
TEST_F(WorkDir, RemovalLeavesWhatIsMountedInsideTheTree) {
  struct Case {
    const char* name;
    bool claimed;  // the extraction directory of --sfx-extract-dir, else a plain tree
  };
  for (const Case& c : {Case{"removeTree", false}, Case{"releaseExtractionDir", true}}) {
    SCOPED_TRACE(c.name);
    const std::string tree = path("tree");
    ExtractionDirClaim claim;
    if (c.claimed) {
      ASSERT_EQ(claimExtractionDir(tree, claim), 0);
    }
    makeDirs(path("data"));
    writeFile(path("data/a"), "bound a");
    writeFile(path("data/b"), "bound b");
    writeFile(path("bound-file"), "keep me");
    makeDirs(tree + "/gone");
    writeFile(tree + "/gone/f", "x");
    makeDirs(tree + "/x/bound");
    writeFile(tree + "/x/h", "x");
    makeDirs(tree + "/x/y/z/deep");
    writeFile(tree + "/x/y/z/deep/hidden", "under the tmpfs");
    writeFile(tree + "/x/y/g", "x");
    writeFile(tree + "/over", "the run's");
    std::string skip;
    ProcessResult run = runWithPrivateMounts(
        [&] {
          if (!mountOrSay(path("data"), tree + "/x/bound", nullptr, MS_BIND) ||
              !mountOrSay("tmpfs", tree + "/x/y/z/deep", "tmpfs", 0, "size=64k") ||
              !mountOrSay(path("bound-file"), tree + "/over", nullptr, MS_BIND)) {
            return 1;
          }
          makeDirs(tree + "/x/y/z/deep/sub");
          writeFile(tree + "/x/y/z/deep/sub/t", "in the tmpfs");
          if (c.claimed) {
            releaseExtractionDir(tree, claim, true, false);
          } else {
            removeTree(tree);
          }
          printTree(tree);
          std::printf("unmounted:\n");
          for (const char* mounted : {"/x/bound", "/x/y/z/deep", "/over"}) unmountOrSay(tree + mounted);
          printTree(tree);
          return 0;
        },
        skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "over\nx/\nx/bound/\nx/bound/a\nx/bound/b\nx/y/\nx/y/z/\nx/y/z/deep/\nx/y/z/deep/sub/\n"
              "x/y/z/deep/sub/t\n"
              "unmounted:\n"
              "over\nx/\nx/bound/\nx/y/\nx/y/z/\nx/y/z/deep/\nx/y/z/deep/hidden\n");
    EXPECT_EQ(sortedLines(run.err), sortedLines(mountPointLine(tree + "/over") + mountPointLine(tree + "/x/bound") +
                                                mountPointLine(tree + "/x/y/z/deep")));
    EXPECT_EQ(listTree(path("data")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(readFile(path("data/a")), "bound a");
    EXPECT_EQ(readFile(path("bound-file")), "keep me");
    EXPECT_EQ(readFile(tree + "/over"), "the run's");
    removeScratchTree(tree);
    removeScratchTree(path("data"));
  }
}

// The path in the line is made from the walk's own steps: a mount point past the
// system's path limit is named in full.
TEST_F(WorkDir, RemoveTreeNamesAMountPointAtAnyDepth) {
  const std::string component(200, 'd');
  makeDirs(path("deep"));
  std::string deepPath = path("deep");
  std::size_t depth = 0;
  int holder = open(path("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  for (; depth * (component.size() + 1) < 2 * PATH_MAX; ++depth) {
    ASSERT_EQ(mkdirat(holder, component.c_str(), 0755), 0);
    const int next = openat(holder, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(close(holder), 0);
    ASSERT_GE(next, 0);
    holder = next;
    deepPath += "/" + component;
  }
  ASSERT_EQ(mkdirat(holder, "mnt", 0755), 0);
  ASSERT_EQ(mkdirat(holder, "gone", 0755), 0);
  ASSERT_EQ(close(holder), 0);
  std::string skip;
  ProcessResult run = runWithPrivateMounts(
      [&] {
        // Opened again in the namespace, whose mounts a descriptor from before is not on;
        // reached through it, as the path is too long for mount(2).
        int at = open(path("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t i = 0; i < depth && at >= 0; ++i) {
          const int next = openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          (void)close(at);
          at = next;
        }
        const std::string mountPoint = "/proc/self/fd/" + std::to_string(at) + "/mnt";
        if (at < 0 || !mountOrSay("tmpfs", mountPoint, "tmpfs", 0, "size=64k")) {
          return 1;
        }
        writeFile(mountPoint + "/kept", "in the tmpfs");
        removeTree(path("deep"));
        std::printf("kept: %s\ngone: %s\n", readFile(mountPoint + "/kept").c_str(),
                    faccessat(at, "gone", F_OK, AT_SYMLINK_NOFOLLOW) == 0 ? "no" : "yes");
        unmountOrSay(mountPoint);
        (void)close(at);
        return 0;
      },
      skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out, "kept: in the tmpfs\ngone: yes\n");
  // Compared whole, but reported short: the path is a few kilobytes long.
  EXPECT_TRUE(run.err == mountPointLine(deepPath + "/mnt"))
      << run.err.size() << " bytes: ..." << run.err.substr(run.err.size() > 300 ? run.err.size() - 300 : 0);

  // Unmounted, the holders go like any tree.
  testing::internal::CaptureStderr();
  removeTree(path("deep"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(listDir(scratch), std::vector<std::string>{});
}

// The path a removal is given may be a mount point itself: a directory bound on the tree
// (or on a claimed extraction directory, since claimed), a file bound on the file. It is
// left as it is, with its line; the one bound over a claimed directory only when the run
// would have removed something there.
TEST_F(WorkDir, AMountOnThePathRemovedIsLeftAndNamed) {
  struct Case {
    const char* name;
    bool file;  // a file bound over a file, else a directory over a directory
    std::function<void(const std::string&, const ExtractionDirClaim&)> remove;
    bool named;
  };
  const auto release = [](bool extractOnly) {
    return [extractOnly](const std::string& at, const ExtractionDirClaim& claim) {
      releaseExtractionDir(at, claim, true, extractOnly);
    };
  };
  const Case cases[] = {
      {"removeTree of a directory", false, [](const std::string& at, const ExtractionDirClaim&) { removeTree(at); },
       true},
      {"removeTree of a file", true, [](const std::string& at, const ExtractionDirClaim&) { removeTree(at); }, true},
      {"removeFile", true, [](const std::string& at, const ExtractionDirClaim&) { (void)removeFile(at); }, true},
      {"releaseExtractionDir", false, release(false), true},
      {"releaseExtractionDir, extract only", false, release(true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = path("at");
    ExtractionDirClaim claim;
    if (c.file) {
      writeFile(at, "the run's");
      writeFile(path("source"), "keep me");
    } else {
      ASSERT_EQ(claimExtractionDir(at, claim), 0);
      writeFile(at + "/the-runs", "x");
      makeDirs(path("source"));
      writeFile(path("source/f"), "keep me");
    }
    std::string skip;
    ProcessResult run = runWithPrivateMounts(
        [&] {
          if (!mountOrSay(path("source"), at, nullptr, MS_BIND)) return 1;
          c.remove(at, claim);
          std::printf("%s\n", readFile(c.file ? at : at + "/f").c_str());
          unmountOrSay(at);
          return 0;
        },
        skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "keep me\n");
    EXPECT_EQ(run.err, c.named ? mountPointLine(at) : "");
    EXPECT_EQ(c.file ? readFile(at) : readFile(at + "/the-runs"), c.file ? "the run's" : "x");
    EXPECT_EQ(c.file ? readFile(path("source")) : readFile(path("source/f")), "keep me");
    removeScratchTree(at);
    removeScratchTree(path("source"));
  }
}
