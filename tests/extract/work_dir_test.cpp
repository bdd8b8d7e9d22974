/*
 * Exercises the launcher's directory functions on a real file system: choosing the work directory,
 * resolving paths, and making, emptying and removing trees, down to message texts and error
 * numbers. The tests build their files in the scratch directory, and many end by listing it whole,
 * so that anything removed or left by mistake shows too. Tests of relative names first make the
 * scratch directory the current one; the fixture remembers where the process started and returns
 * there afterwards. The test of the default location works under /tmp and removes its directories
 * itself.
 */
#include "extract/work_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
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
    // The current directory belongs to the whole process, so it is put back before the base class
    // tears down, or later tests would start in this test's scratch directory.
    ASSERT_EQ(chdir(startDir.c_str()), 0);
    ScratchDirTest::TearDown();
  }
  void enterScratch() {
    ASSERT_EQ(chdir(scratch.c_str()), 0);
  }

  std::string startDir;
};

// Sets the flag whatever `dir` holds, so an empty string counts as a given directory and not as a
// missing option.
LaunchOptions givenDir(const std::string& dir) {
  LaunchOptions options;
  options.extractDirGiven = true;
  options.extractDir = dir;
  return options;
}

}  // namespace

TEST_F(WorkDir, GivenDirectoryIsUsedAsTyped) {
  makeDirs(path("d"));
  ASSERT_EQ(symlink("d", path("link").c_str()), 0);
  enterScratch();
  for (const std::string& dir :
       {scratch + "/d", std::string("d"), std::string("link"), std::string("."), std::string("./"), scratch + "/d/"}) {
    // Both start with a value no call would produce, so an output that was never written cannot
    // pass for a right one.
    std::string tempRoot = "unset", workDir = "unset";
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepareWorkDir(givenDir(dir), tempRoot, workDir), 0) << dir;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(tempRoot, dir);
    EXPECT_EQ(workDir, dir);
  }
  // d/ is still empty: a given directory is used itself, with no subdirectory made in it.
  EXPECT_EQ(listTree(scratch), (std::vector<std::string>{"d/", "link"}));
}

TEST_F(WorkDir, UnusableGivenDirectoryIsRefusedWithItsReason) {
  writeFile(path("file"), "x");
  ASSERT_EQ(symlink("missing", path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("file", path("tofile").c_str()), 0);
  // Links are followed before the check, so a link to a file gets the same message as the file.
  // For file/x the lookup itself fails, which gives the system's "Not a directory" instead of the
  // launcher's own wording.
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
    EXPECT_EQ(prepareWorkDir(givenDir(c.dir), tempRoot, workDir), -1) << c.dir;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(workDir, "unset");
  }
  EXPECT_EQ(listTree(scratch), (std::vector<std::string>{"dangling", "file", "tofile"}));
}

TEST_F(WorkDir, DefaultIsAFreshPrivateDirectoryUnderTmp) {
  std::string tempRoot, first, second;
  ASSERT_EQ(prepareWorkDir(LaunchOptions(), tempRoot, first), 0);
  // Takes the root the first call reported, so both directories come from the same parent and must
  // still differ.
  ASSERT_EQ(makeUniqueWorkDir(tempRoot, second), 0);
  EXPECT_EQ(tempRoot, "/tmp");
  EXPECT_NE(first, second);
  for (const std::string& dir : {first, second}) {
    // "/tmp/sfxter_" has 12 characters, which leaves 6 for the part that makes the name unique.
    EXPECT_EQ(dir.size(), 18u) << dir;
    EXPECT_EQ(dir.rfind("/tmp/sfxter_", 0), 0u) << dir;
    EXPECT_EQ(modeOf(dir), static_cast<mode_t>(S_IFDIR | 0700)) << dir;
    removeTree(dir);
    EXPECT_FALSE(pathExists(dir));
  }
}

TEST_F(WorkDir, AbsolutePathResolvesOnlyRelativePaths) {
  makeDirs(path("a/b"));
  ASSERT_EQ(symlink("a/b", path("link").c_str()), 0);
  enterScratch();
  // Absolute paths come back unchanged, even through a link or with a trailing slash. Relative
  // ones are resolved, so "link" gives its target a/b, while "missing/dir" cannot be resolved and
  // is returned as given.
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

TEST_F(WorkDir, MakeDirReportsTheErrorNumber) {
  // A mask other than the usual one shows that makeDir() leaves it in force: 0777 without 027 is
  // 0750.
  umask(027);
  EXPECT_EQ(makeDir(path("new")), 0);
  EXPECT_EQ(modeOf(path("new")), static_cast<mode_t>(S_IFDIR | 0750));
  EXPECT_EQ(makeDir(path("new")), EEXIST);
  EXPECT_EQ(makeDir(path("missing/new")), ENOENT);
  // The mask is process-wide, and RemoveFileAndFileMode expects a directory of mode 0755.
  umask(022);
}

TEST_F(WorkDir, RecreateDirEmptiesAnExistingDirectoryOnly) {
  makeDirs(path("old/deep/er"));
  writeFile(path("old/deep/er/f"), "1");
  writeFile(path("old/ro"), "2", 0400);
  // An ordinary user cannot delete entries of a directory without write permission, so emptying
  // old/ has to change this mode first.
  ASSERT_EQ(chmod(path("old/deep").c_str(), 0500), 0);
  writeFile(path("file"), "keep me");
  makeDirs(path("target"));
  writeFile(path("target/inside"), "keep");
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);

  EXPECT_EQ(recreateDir(path("fresh")), 0);
  EXPECT_EQ(recreateDir(path("old")), 0);
  EXPECT_EQ(listDir(path("old")), std::vector<std::string>{});
  EXPECT_EQ(recreateDir(path("file")), EEXIST);
  EXPECT_EQ(readFile(path("file")), "keep me");
  // A link to a directory is not a directory of that name: neither it nor its target go.
  EXPECT_EQ(recreateDir(path("link")), EEXIST);
  EXPECT_TRUE(S_ISLNK(modeOf(path("link"))));
  EXPECT_EQ(readFile(path("target/inside")), "keep");
  EXPECT_EQ(recreateDir(path("missing/x")), ENOENT);
  EXPECT_EQ(listTree(scratch),
            (std::vector<std::string>{"file", "fresh/", "link", "old/", "target/", "target/inside"}));
}

TEST_F(WorkDir, RemoveTreeRemovesLinksWithoutFollowingThem) {
  makeDirs(path("outside/dir"));
  writeFile(path("outside/file"), "target");
  writeFile(path("outside/dir/kept"), "target");
  makeDirs(path("tree/a/b/c"));
  writeFile(path("tree/a/b/c/f"), "x");
  writeFile(path("tree/a/ro"), "x", 0);
  writeFile(path("tree/.hidden"), "x");
  // Opening a FIFO to read would normally wait for a writer, so removal must unlink it without
  // opening it.
  ASSERT_EQ(mkfifo(path("tree/a/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(path("outside/file").c_str(), path("tree/tofile").c_str()), 0);
  ASSERT_EQ(symlink(path("outside/dir").c_str(), path("tree/a/todir").c_str()), 0);
  // Seen from tree/a this leads to outside/, so following it would delete the files that have to
  // survive.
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
  // Each level adds 201 bytes. With a PATH_MAX of 4096 the loop runs while the depth times 201 is
  // below 8192, which makes 41 levels.
  for (std::size_t depth = 0; depth * (component.size() + 1) < 2 * PATH_MAX; ++depth) {
    // Working from the parent's descriptor keeps each call's path at one component; the full path
    // would be too long for the system to accept.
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
  // A shell would split or expand this name at its spaces, semicolon, dollar sign and quotes.
  // Passed on whole, it is just a directory name, and the neighbour x/ stays.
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
  // Makes the scratch directory the current one, so a fallback to it would delete f and be
  // noticed.
  enterScratch();
  removeTree("");
  EXPECT_EQ(listTree(scratch), std::vector<std::string>{"f"});
}

TEST_F(WorkDir, RemoveFileAndFileMode) {
  writeFile(path("f"), "x", 0640);
  makeDirs(path("d"));
  ASSERT_EQ(symlink("d", path("link").c_str()), 0);
  EXPECT_EQ(fileMode(path("f")), static_cast<mode_t>(S_IFREG | 0640));
  // fileMode() follows the link and reports the directory, whereas removeFile() below removes the
  // link and leaves d/ in place.
  EXPECT_EQ(fileMode(path("link")), static_cast<mode_t>(S_IFDIR | 0755));
  // Cleared first, so the ENOENT checked below can only come from this call.
  errno = 0;
  EXPECT_EQ(fileMode(path("missing")), static_cast<mode_t>(-1));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(removeFile(path("f")), 0);
  EXPECT_EQ(removeFile(path("f")), -1);
  EXPECT_EQ(removeFile(path("link")), 0);
  EXPECT_EQ(listTree(scratch), std::vector<std::string>{"d/"});
}
