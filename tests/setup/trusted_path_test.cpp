/*
 * Runs checkTrustedPath against real directories, links and owners laid out in a scratch
 * directory, and checks its return value, what it prints to standard error and the path it
 * resolves. Both tests walk a table: each row's layout function gets the fixture, builds its
 * entries through the fixture's helpers, and the loop then makes one call and judges it. The
 * scratch directory is emptied before each row, so rows may reuse names and do not depend on their
 * order.
 */
#include "setup/trusted_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace {

// A user other than root and the caller, to own what the caller may not trust.
constexpr uid_t OTHER_USER = 65534;  // nobody

// The rows of the tables below lay out their entries through these.
class TrustedPath : public ScratchDirTest {
 public:
  using ScratchDirTest::path;
  // Makes one level only, so a row creates "g" before "g/d". A failed assertion here leaves just
  // this helper: the test is marked failed, but the row goes on.
  void dir(const std::string& relative, mode_t mode) {
    ASSERT_EQ(mkdir(path(relative).c_str(), 0700), 0) << relative;
    ASSERT_EQ(chmod(path(relative).c_str(), mode), 0) << relative;  // chmod, unlike mkdir, ignores the umask
  }
  // The target is stored as given, so a relative one such as "d" is looked up from the link's own
  // directory, and it need not exist yet.
  void link(const std::string& relative, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), path(relative).c_str()), 0) << relative;
  }
  // Changes a link itself rather than what it points to, which the row with another user's link
  // relies on; a group of -1 leaves the group alone.
  void ownedByOther(const std::string& relative) {
    ASSERT_EQ(lchown(path(relative).c_str(), OTHER_USER, static_cast<gid_t>(-1)), 0) << relative;
  }
};

// Each row lays out a few entries in the scratch directory, then checks `checked` (relative
// to it). Trusted rows give where the path leads; refused ones the start of the one message
// and the part it names.
TEST_F(TrustedPath, DecidesByOwnersWritersStickyBitsAndLinks) {
  struct Case {
    const char* label;
    std::function<void(TrustedPath&)> layout;
    std::string checked;
    bool needsRoot;        // to give an entry another owner
    std::string resolved;  // trusted: where it leads; empty: refused
    std::string refusal;   // refused: the message's cause
    std::string part;      // refused: the part it names
  } cases[] = {
      {"a private directory", [](TrustedPath& t) { t.dir("d", 0755); }, "d", false, "d", "", ""},
      {"group-writable", [](TrustedPath& t) { t.dir("d", 0775); }, "d", false, "", "members of group", "d"},
      {"group-writable above",
       [](TrustedPath& t) {
         // The directory below is closed to everyone else, so only this parent can cause the
         // refusal.
         t.dir("g", 0770);
         t.dir("g/d", 0700);
       },
       "g/d", false, "", "members of group", "g"},
      {"others-writable", [](TrustedPath& t) { t.dir("d", 0757); }, "d", false, "", "other users may write", "d"},
      {"writable by all", [](TrustedPath& t) { t.dir("d", 0777); }, "d", false, "", "other users may write", "d"},
      {"sticky, writable by all", [](TrustedPath& t) { t.dir("d", 01777); }, "d", false, "d", "", ""},
      {"sticky, group-writable", [](TrustedPath& t) { t.dir("d", 01770); }, "d", false, "d", "", ""},
      {"below a sticky one",
       [](TrustedPath& t) {
         t.dir("s", 01777);
         t.dir("s/d", 0700);
       },
       "s/d", false, "s/d", "", ""},
      {"through a link",
       [](TrustedPath& t) {
         t.dir("d", 0755);
         t.link("l", "d");
       },
       "l", false, "d", "", ""},
      {"through an absolute link",
       [](TrustedPath& t) {
         t.dir("d", 0755);
         t.link("l", t.path("d"));
       },
       "l", false, "d", "", ""},
      {"a link to a group-writable one",
       [](TrustedPath& t) {
         t.dir("g", 0775);
         t.link("l", "g");
       },
       "l", false, "", "members of group", "g"},
      {"a link's target's parent",
       [](TrustedPath& t) {
         // Writable by group and others alike; the expected message is the one about others.
         t.dir("g", 0777);
         t.dir("g/d", 0755);
         t.link("l", "g/d");
       },
       "l", false, "", "other users may write", "g"},
      {"'..' back to a checked one",
       [](TrustedPath& t) {
         t.dir("a", 0755);
         t.dir("b", 0755);
       },
       "a/../b", false, "b", "", ""},
      {"'..' out of an unchecked one",
       [](TrustedPath& t) {
         // The path leaves this directory again at once and ends in a sound one, yet having passed
         // through it is enough for refusal.
         t.dir("g", 0775);
         t.dir("b", 0755);
       },
       "g/../b", false, "", "members of group", "g"},
      {"owned by another user",
       [](TrustedPath& t) {
         t.dir("d", 0755);
         t.ownedByOther("d");
       },
       "d", true, "", "belongs to user 65534", "d"},
      {"below one owned by another",
       [](TrustedPath& t) {
         // Only the parent changes hands, after its child is made, so the message must name "o"
         // and not "o/d".
         t.dir("o", 0755);
         t.dir("o/d", 0755);
         t.ownedByOther("o");
       },
       "o/d", true, "", "belongs to user 65534", "o"},
      {"a link owned by another",
       [](TrustedPath& t) {
         t.dir("d", 0755);
         t.link("l", "d");
         t.ownedByOther("l");
       },
       "l", true, "", "belongs to user 65534", "l"},
      {"sticky but another's",
       [](TrustedPath& t) {
         t.dir("d", 01777);
         t.ownedByOther("d");
       },
       "d", true, "", "belongs to user 65534", "d"},
  };
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needsRoot && !root) {
      continue;  // chown needs root; the rows without it still run
    }
    // This removes the scratch directory itself too, hence the mkdir after it; without the reset,
    // a second row making "d" would fail with EEXIST.
    removeScratchTree(scratch);
    ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
    c.layout(*this);
    const std::string checked = path(c.checked);
    TrustedPathEnd end;
    testing::internal::CaptureStderr();
    const int result = checkTrustedPath(checked, end);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!c.resolved.empty()) {
      EXPECT_EQ(result, 0) << err;
      EXPECT_EQ(err, "");
      // The result is compared with the scratch directory's real path, while the call got the path
      // as typed: "l" linking to "d" must give realScratch + "/d".
      EXPECT_EQ(end.resolved, realScratch + "/" + c.resolved);
      EXPECT_FALSE(end.throughProcessLink);
      continue;
    }
    EXPECT_EQ(result, -1);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix,
    // which holds the path as it was given.
    EXPECT_EQ(err.rfind("-E- Refusing " + checked + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
    // The spaces on both sides pin the whole path: when "g" is expected, a message naming "g/d"
    // does not match.
    EXPECT_NE(err.find(" " + realScratch + "/" + c.part + " "), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
  }
  // Comes after the loop, so that the other rows have already been checked when the test is
  // reported as skipped.
  if (!root) {
    GTEST_SKIP() << "the rows with entries of another owner need root";
  }
}

TEST_F(TrustedPath, PathsThatLeadNowhereAreRefusedWithTheReason) {
  struct Case {
    const char* label;
    std::function<void(TrustedPath&)> layout;
    std::string checked;
    std::string reason;
  } cases[] = {
      {"missing", [](TrustedPath&) {}, "none", "No such file or directory"},
      {"a file on the way", [](TrustedPath& t) { writeFile(t.path("f"), "x"); }, "f/d", "Not a directory"},
      {"a loop of links",
       [](TrustedPath& t) {
         // Each link points to the other, so following either never reaches a directory.
         t.link("a", "b");
         t.link("b", "a");
       },
       "a", "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    removeScratchTree(scratch);
    ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
    c.layout(*this);
    TrustedPathEnd end;
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkTrustedPath(path(c.checked), end), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Compared whole, so nothing else may be printed; the path appears as given, followed by the
    // system's text for the error.
    EXPECT_EQ(err, "-E- Failed to access directory " + path(c.checked) + ": " + c.reason + "\n");
  }
}

}  // namespace
