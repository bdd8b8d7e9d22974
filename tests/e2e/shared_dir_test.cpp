// A directory given with --sfx-extract-dir that other local users share: what a second
// user (a run as nobody) can do to a run as root, and what a run leaves of the entries it
// did not make itself. Every case runs the real stub on a real package, as root.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

using namespace hostile;

namespace {

constexpr char TOOL_SCRIPT[] = "#!/bin/sh\necho \"the packaged tool ran in $(pwd)\"\n";
constexpr char TOOL_COMMAND[] = "tool %argv%";

// Entries named to leave the extraction directory are skipped with a line each on
// standard output. Enough of them overfill the pipe the stub writes to, so a run whose
// output nobody reads stops after it unpacked the program and before it runs it: the
// moment a second user strikes, held open for as long as the test needs.
std::vector<ZipEntrySpec> stallingPayload(std::uint32_t toolMode = 0100755) {
  std::vector<ZipEntrySpec> entries = {fileEntry("tool", TOOL_SCRIPT, toolMode), fileEntry("ca-bundle.crt", "CERT\n")};
  for (int i = 0; i < 1500; ++i) {
    entries.push_back(fileEntry("../" + std::string(80, 's') + std::to_string(i), ""));
  }
  return entries;
}

std::vector<std::string> asNobody(const std::string& script, const std::string& argument) {
  return {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c", script, "sh", argument};
}

// One run of a normal user's (uid 4242) package home/site.run.
struct UserRunCase {
  const char* name;
  const char* preparation;  // as root in home/, which holds site.run and is the user's
  const char* umaskText;
  std::vector<std::string> arguments;
  std::string err;    // empty: the run goes ahead
  std::string ranIn;  // empty: under /tmp
  mode_t siteMode;    // of home/site afterwards, 0 when it should not be there
};

class SharedDirTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (HasFatalFailure()) return;
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a second user as nobody";
    ProcessResult probe = runProcess("/usr/bin/setpriv", asNobody("exit 0", ""));
    if (probe.exitCode != 0) GTEST_SKIP() << "setpriv cannot run as nobody here: " << probe.err;
    // Open to the second user, as the parents of a shared directory are.
    ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
    // What a second user wants run as root: it leaves a mark.
    writeFile(path("evil"), "#!/bin/sh\necho pwned >" + path("pwned") + "\n", 0755);
  }

  // Empties the scratch directory for the next case, but for the second user's program.
  void clearScratch() {
    for (const std::string& name : listDir(scratch)) {
      if (name != "evil") removeScratchTree(path(name));
    }
  }

  // Runs a shell script as root in the scratch directory (the test's own preparations).
  void prepare(const std::string& script) {
    ProcessResult made = runProcess("/bin/sh", {"-ec", script}, ProcessOptions{scratch, {}, {}, "", ""});
    ASSERT_EQ(made.exitCode, 0) << script << "\n" << made.err;
  }

  // Runs `package` with `arguments` as root, its standard output a pipe that is not read
  // until `meanwhile` has run. That happens once `ready` exists, which the stub makes
  // itself; a run that ends first meets nothing. The output is read to its end, which
  // comes only when the stub and everything it started are gone.
  ProcessResult runStalled(const std::string& package, const std::vector<std::string>& arguments,
                           const std::string& ready, mode_t runUmask, const std::function<void()>& meanwhile) {
    ProcessResult result;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2";
      return result;
    }
    std::vector<std::string> texts = {"pkg"};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(&text[0]);
    argv.push_back(nullptr);
    const std::string errPath = path("stub.err");
    RunningProcess stub{-1, "", errPath};
    stub.pid = fork();
    if (stub.pid == 0) {
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = open("/dev/null", O_RDONLY);
      if (err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(ends[1], 1) < 0 || dup2(err, 2) < 0) _exit(125);
      umask(runUmask);
      execv(package.c_str(), argv.data());
      _exit(126);
    }
    (void)close(ends[1]);
    if (stub.pid > 0 && waitForPath(ready, 120, stub)) {
      meanwhile();
    }
    char buffer[65536];
    for (ssize_t count; (count = read(ends[0], buffer, sizeof buffer)) != 0;) {
      if (count > 0) {
        result.out.append(buffer, static_cast<std::size_t>(count));
      } else if (errno != EINTR) {
        break;
      }
    }
    (void)close(ends[0]);
    int status = 0;
    if (stub.pid > 0 && waitpid(stub.pid, &status, 0) == stub.pid && WIFEXITED(status)) {
      result.exitCode = WEXITSTATUS(status);
    }
    result.err = readFile(errPath);
    (void)unlink(errPath.c_str());
    return result;
  }

  // Runs home/site.run (a report package) as user 4242 under `c`, its umask, in a fresh
  // home/ of the user's, and checks what it said and left.
  void runAsTheUser(const UserRunCase& c) {
    const std::string home = path("home");
    prepare("mkdir home && chown 4242:4242 home");
    writePackage(home + "/site.run", zipBytes(path("z.zip"), reportPayload()), REPORT_COMMAND);
    ASSERT_EQ(chown((home + "/site.run").c_str(), 4242, 4242), 0);
    prepare(std::string("cd home && ") + c.preparation);
    std::vector<std::string> arguments = {"--reuid=4242", "--regid=4242", "--clear-groups",
                                          "/bin/sh",      "-c",           "umask \"$1\" && shift && exec \"$@\"",
                                          "sh",           c.umaskText,    home + "/site.run"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProcessResult result = runProcess("/usr/bin/setpriv", arguments);
    EXPECT_EQ(result.err, c.err);
    const std::string ranIn = reportedDir(result.out);
    if (c.err.empty()) {
      EXPECT_EQ(result.exitCode, 0);
      if (c.ranIn.empty()) {
        EXPECT_EQ(ranIn.rfind("/tmp/sfxter_", 0), 0u) << result.out;
        EXPECT_EQ(ranIn.size(), std::string("/tmp/sfxter_XXXXXX/site").size()) << ranIn;
        EXPECT_FALSE(pathExists(ranIn.substr(0, ranIn.rfind('/')))) << ranIn << " was left behind";
      } else {
        EXPECT_EQ(ranIn, c.ranIn) << result.out;
      }
    } else {
      EXPECT_EQ(result.exitCode, 252);
      EXPECT_EQ(result.out, "");
    }
    if (c.siteMode != 0) {
      EXPECT_EQ(modeOf(home + "/site"), S_IFDIR | c.siteMode);
      EXPECT_EQ(listDir(home + "/site"), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(pathExists(home + "/site"));
    }
    if (!c.ranIn.empty()) {
      EXPECT_FALSE(pathExists(c.ranIn.substr(0, c.ranIn.rfind('/')) + "/archive.zip"));
    }
    removeScratchTree(home);
  }
};

}  // namespace

// A second user who can rename the extraction directory, one of its parents or a link on
// its path, or write into what was unpacked, must not get their program run as root. A
// directory path they control is refused before anything is made; where only the modes
// of what the run makes would let them in, the run keeps the extraction directory closed
// to them while it uses it.
TEST_F(SharedDirTest, ASecondUserCannotSwapTheProgram) {
  const std::string refusal = "-E- Refusing ";
  struct Case {
    const char* name;
    const char* preparation;  // as root, in the scratch directory
    std::string given;        // below the scratch directory
    const char* attack;       // as nobody, $1 the scratch directory
    mode_t umaskBits;
    std::uint32_t toolMode;
    std::string err;  // the whole of standard error
  } cases[] = {
      {"the given directory is open to all, without the sticky bit", "mkdir -m 0777 open", "open",
       "cd \"$1/open\" && mv pkg away && mkdir pkg && cp ../evil pkg/tool", 022, 0100755,
       refusal + scratch + "/open: other users may write to " + scratch +
           "/open and could swap what is extracted there; take away their write permission (chmod go-w) or "
           "set the sticky bit (chmod +t), or choose another directory\n"},
      {"a parent of the given directory belongs to the second user",
       "mkdir theirs && chown nobody:nogroup theirs && mkdir theirs/out", "theirs/out",
       "cd \"$1/theirs\" && mv out away && mkdir -p out/pkg && cp ../evil out/pkg/tool", 022, 0100755,
       refusal + scratch + "/theirs/out: " + scratch +
           "/theirs belongs to user 65534, who could swap what is extracted there; choose a directory that "
           "belongs to you or root\n"},
      {"a link on the given path belongs to the second user, in a sticky directory of their group",
       "mkdir real && mkdir -m 1775 group && chgrp nogroup group && ln -s ../real group/out && "
       "chown -h nobody:nogroup group/out && mkdir -p theirs/pkg && cp evil theirs/pkg/tool",
       "group/out", "ln -sfn \"$1/theirs\" \"$1/group/out\"", 022, 0100755,
       refusal + scratch + "/group/out: " + scratch +
           "/group/out belongs to user 65534, who could swap what is extracted there; choose a directory that "
           "belongs to you or root\n"},
      {"the run's umask would open the extraction directory to all", "mkdir -m 1777 sticky", "sticky",
       "cd \"$1/sticky/pkg\" && mv tool away && cp ../../evil tool", 0, 0100755, ""},
      {"the program is recorded writable by all", "mkdir -m 1777 sticky", "sticky",
       "cat \"$1/evil\" >\"$1/sticky/pkg/tool\"", 022, 0100777, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.preparation);
    writePackage(path("pkg"), zipBytes(path("z.zip"), stallingPayload(c.toolMode)), TOOL_COMMAND);
    const std::string given = path(c.given);
    int attackStatus = -1;
    std::string attackOutput = "(no attack: the run ended first)";
    ProcessResult result =
        runStalled(path("pkg"), {"--sfx-extract-dir", given}, given + "/pkg/ca-bundle.crt", c.umaskBits, [&] {
          ProcessResult attacked = runProcess("/usr/bin/setpriv", asNobody(c.attack, scratch));
          attackStatus = attacked.exitCode;
          attackOutput = attacked.out + attacked.err;
        });
    EXPECT_FALSE(pathExists(path("pwned"))) << "the second user's program ran as root; the attack: " << attackOutput;
    EXPECT_EQ(result.err, c.err);
    if (c.err.empty()) {
      EXPECT_EQ(result.exitCode, 0) << attackOutput;
      EXPECT_TRUE(contains(result.out, "the packaged tool ran in ")) << result.out.substr(0, 400);
      EXPECT_GT(attackStatus, 0) << "the attack was not tried, or went through: " << attackOutput;
    } else {
      EXPECT_EQ(result.exitCode, 252);
      EXPECT_TRUE(result.out.empty()) << result.out.substr(0, 400);
    }
    // A refused run made nothing; a finished one removed what it made.
    EXPECT_FALSE(pathExists(given + "/pkg")) << given;
    EXPECT_FALSE(pathExists(given + "/archive.zip")) << given;
    clearScratch();
  }
}

// Two runs of one package in one directory at once: the second finds the first one's
// archive.zip and is refused; the first is left whole and runs to its end.
TEST_F(SharedDirTest, ASecondRunInTheSameDirectoryLeavesTheFirstAlone) {
  writePackage(path("pkg"), zipBytes(path("z.zip"), stallingPayload()), TOOL_COMMAND);
  makeDirs(path("out"));
  ProcessResult second;
  std::vector<std::string> duringTheFirst;
  ProcessResult first =
      runStalled(path("pkg"), {"--sfx-extract-dir", path("out")}, path("out/pkg/ca-bundle.crt"), 022, [&] {
        second = runProcess(path("pkg"), {"--sfx-extract-dir", path("out")});
        duringTheFirst = listTree(path("out"));
      });
  EXPECT_EQ(second.exitCode, 252);
  EXPECT_EQ(second.err, "-E- " + path("out") + "/archive.zip already exists; remove it, or choose another directory\n");
  EXPECT_TRUE(second.out.empty()) << second.out.substr(0, 400);
  EXPECT_EQ(duringTheFirst, (std::vector<std::string>{"archive.zip", "pkg/", "pkg/ca-bundle.crt", "pkg/tool"}));
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(contains(first.out, "the packaged tool ran in " + scratch + "/out/pkg\n")) << first.out.substr(0, 400);
  EXPECT_EQ(listTree(path("out")), std::vector<std::string>{});
}

// Only a directory whose whole path none but root and the caller can change is used: each
// directory on the way (through every link) belongs to one of them and is writable by no
// one else, or has the sticky bit; each link belongs to one of them. The refusal comes
// before anything is made, names the part at fault and says what to do.
TEST_F(SharedDirTest, AGivenDirectoryOthersControlIsRefusedBeforeAnythingIsMade) {
  const std::string writable =
      " and could swap what is extracted there; take away their write permission "
      "(chmod go-w) or set the sticky bit (chmod +t), or choose another directory\n";
  const std::string owned =
      " belongs to user 65534, who could swap what is extracted there; choose a directory "
      "that belongs to you or root\n";
  struct Case {
    const char* name;
    const char* preparation;
    std::string given;
    std::string err;  // empty: the run goes ahead
  } cases[] = {
      {"writable by its group", "mkdir -m 0770 d", "d",
       "-E- Refusing " + scratch + "/d: members of group 0 may write to " + scratch +
           "/d and could swap what is extracted there (a group of your own too: who else is in it cannot be "
           "told for sure); take away their write permission (chmod g-w) or set the sticky bit (chmod +t), or "
           "choose another directory\n"},
      {"sticky, but another user's", "mkdir -m 1777 d && chown nobody d", "d",
       "-E- Refusing " + scratch + "/d: " + scratch + "/d" + owned},
      {"another user's, closed to the rest", "mkdir -m 0700 d && chown nobody d", "d",
       "-E- Refusing " + scratch + "/d: " + scratch + "/d" + owned},
      {"a link of root's to a directory open to all", "mkdir -m 0777 open && ln -s open d", "d",
       "-E- Refusing " + scratch + "/d: other users may write to " + scratch + "/open" + writable},
      {"a link of root's through another user's directory",
       "mkdir -p theirs/in && chown nobody theirs && "
       "ln -s theirs/in d",
       "d", "-E- Refusing " + scratch + "/d: " + scratch + "/theirs" + owned},
      {"a link followed by '..' into another user's directory",
       "mkdir -p theirs/in && chown nobody theirs && "
       "ln -s theirs/in l && mkdir d",
       "l/../../d", "-E- Refusing " + scratch + "/l/../../d: " + scratch + "/theirs" + owned},
      {"a chain of links, the inner one another user's",
       "mkdir -m 1777 st && mkdir real && "
       "ln -s ../real st/inner && chown -h nobody st/inner && ln -s st/inner d",
       "d", "-E- Refusing " + scratch + "/d: " + scratch + "/st/inner" + owned},
      {"links that lead round in a circle", "ln -s b a && ln -s a b", "a/x",
       "-E- Failed to access directory " + scratch + "/a/x: Too many levels of symbolic links\n"},
      {"sticky and open to all, root's", "mkdir -m 1777 d", "d", ""},
      {"root's, closed to others", "mkdir -m 0755 d", "d", ""},
      {"a link of root's in a sticky directory, to root's directory",
       "mkdir -m 1777 st && mkdir real && "
       "ln -s ../real st/d",
       "st/d", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.preparation);
    writePackage(path("pkg"), zipBytes(path("z.zip"), reportPayload()), REPORT_COMMAND);
    const std::vector<std::string> before = listTree(scratch);
    ProcessResult result = runProcess(path("pkg"), {"--sfx-extract-dir", path(c.given)});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, c.err.empty() ? 0 : 252) << result.out;
    EXPECT_EQ(contains(result.out, "pwd="), c.err.empty()) << result.out;
    EXPECT_EQ(listTree(scratch), before);
    clearScratch();
  }
}

// A run never deletes, empties or overwrites what it did not make: an archive.zip or an
// entry of the extraction directory's name that stood in the given directory before is
// refused before anything is written, and the directory stays exactly as it was.
TEST_F(SharedDirTest, EntriesThatStoodThereBeforeAreRefusedAndKept) {
  const std::string t = scratch + "/t";
  const std::string what = "; remove it, or choose another directory\n";
  const std::string notADir = " already exists and is not a directory; choose another directory\n";
  struct Case {
    const char* name;
    const char* preparation;  // in the scratch directory; t/ holds the package photos.run
    std::string err;
    const char* package = "photos.run";  // the one run, in t/
  } cases[] = {
      {"the user's photos and their own archive.zip",
       "mkdir t/photos && echo img >t/photos/img && "
       "echo mine >t/archive.zip",
       "-E- " + t + "/archive.zip already exists" + what},
      {"the user's photos", "mkdir t/photos && echo img >t/photos/img",
       "-E- " + t + "/photos already exists and is not an empty directory" + what},
      {"an empty directory in photos", "mkdir -p t/photos/empty",
       "-E- " + t + "/photos already exists and is not an empty directory" + what},
      {"a file of that name", "echo mine >t/photos", "-E- " + t + "/photos" + notADir},
      {"the package itself, named without an extension", "mv t/photos.run t/photos", "-E- " + t + "/photos" + notADir,
       "photos"},
      {"a link of that name to an empty directory", "mkdir t/empty && ln -s empty t/photos",
       "-E- " + t + "/photos" + notADir},
      {"an empty directory of another user's", "mkdir -m 0777 t/photos && chown nobody t/photos",
       "-E- " + t + "/photos already exists and belongs to user 65534" + what},
      {"a link named archive.zip", "echo precious >victim && ln -s ../victim t/archive.zip",
       "-E- " + t + "/archive.zip already exists" + what},
      {"a pipe named archive.zip", "mkfifo t/archive.zip", "-E- " + t + "/archive.zip already exists" + what},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeDirs(t);
    writePackage(t + "/photos.run", zipBytes(path("z.zip"), reportPayload()), REPORT_COMMAND);
    prepare(c.preparation);
    const std::vector<std::string> before = listTree(scratch);
    const std::string package = c.package;
    ProcessOptions options;
    options.workingDir = t;
    options.argv0 = "./" + package;
    ProcessResult result = runProcess(t + "/" + package, {"--sfx-extract-dir", "./"}, options);
    EXPECT_EQ(result.exitCode, 252) << result.out;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(listTree(scratch), before);
    if (pathExists(t + "/photos/img")) {
      EXPECT_EQ(readFile(t + "/photos/img"), "img\n");
    }
    if (pathExists(path("victim"))) {
      EXPECT_EQ(readFile(path("victim")), "precious\n");
    }
    clearScratch();
  }
}

// The root directory given: the entry of the package's name stays with all it holds. A
// private mount namespace lends a tmpfs for /srv, so nothing of the machine is at stake.
TEST_F(SharedDirTest, TheRootDirectoryGivenKeepsWhatItHolds) {
  writePackage(path("srv.run"), zipBytes(path("z.zip"), reportPayload()), REPORT_COMMAND);
  const char script[] =
      "mount -t tmpfs -o size=1m tmpfs /srv 2>/dev/null || exit 121\n"
      "echo mine >/srv/keep\n"
      "\"$1\" --sfx-extract-dir /\n"
      "echo \"status $?\"\n"
      "ls -A /srv\n";
  ProcessResult result = runProcess("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script, "sh", path("srv.run")});
  if (result.exitCode == 121) GTEST_SKIP() << "no private mount namespace with a tmpfs here";
  EXPECT_EQ(result.out, "status 252\nkeep\n");
  EXPECT_EQ(result.err,
            "-E- //srv already exists and is not an empty directory; remove it, or choose another "
            "directory\n");
}

// An empty directory of the caller's at the extraction path is used: closed to others
// while the run uses it, given its own mode back at the end, and never removed. One the
// run made itself ends an extract-only run with the mode the umask gives it.
TEST_F(SharedDirTest, AnEmptyDirectoryOfTheCallersIsUsedAndStays) {
  const std::string reportMode = "#!/bin/sh\necho \"mode=$(stat -c %a .)\"\n";
  writePackage(
      path("pkg"),
      zipBytes(path("z.zip"), {fileEntry("mode.sh", reportMode, 0100755), fileEntry("ca-bundle.crt", "CERT\n")}),
      "mode.sh");
  struct Case {
    const char* name;
    bool existing;
    mode_t umaskBits;
    bool extractOnly;
    std::string out;
    std::vector<std::string> after;  // below the given directory
    mode_t modeAfter;                // of out/pkg, when it stays
  } cases[] = {
      {"existing, a whole run", true, 022, false, "mode=700\n", {"pkg/"}, 0751},
      {"existing, extract only",
       true,
       022,
       true,
       "Extracting to " + scratch + "/out/pkg ... Done\n",
       {"pkg/", "pkg/ca-bundle.crt", "pkg/mode.sh"},
       0751},
      {"made by the run, extract only",
       false,
       027,
       true,
       "Extracting to " + scratch + "/out/pkg ... Done\n",
       {"pkg/", "pkg/ca-bundle.crt", "pkg/mode.sh"},
       0750},
      {"made by the run, a whole run", false, 0, false, "mode=700\n", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeScratchTree(path("out"));
    makeDirs(path("out"));
    if (c.existing) makeDirs(path("out/pkg"), 0751);
    std::vector<std::string> arguments = {"--sfx-extract-dir", path("out")};
    if (c.extractOnly) arguments.push_back("--sfx-extract-only");
    char mask[8];
    ASSERT_LT(snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(c.umaskBits)), 8);
    std::vector<std::string> shell = {"-c", std::string("umask ") + mask + " && exec \"$@\"", "sh", path("pkg")};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    ProcessResult result = runProcess("/bin/sh", shell);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(listTree(path("out")), c.after);
    if (!c.after.empty()) {
      EXPECT_EQ(modeOf(path("out/pkg")), S_IFDIR | c.modeAfter);
    }
  }
}

// A file planted where a careless reader would look for the archive is never opened, and
// one planted as archive.zip is neither overwritten nor removed: the planted program does
// not run and the planted file stays byte for byte.
TEST_F(SharedDirTest, APlantedArchiveIsNeverRun) {
  ASSERT_TRUE(writeZip(path("planted.zip"), {fileEntry("report.sh", readFile(path("evil")), 0100755)}));
  std::string damaged = zipBytes(path("z.zip"), reportPayload());
  damaged[damaged.rfind(std::string("PK\5\6", 4)) + 1] ^= 0x20;  // the end record is no longer found
  struct Case {
    const char* name;
    std::string archive;
    const char* plantedAs;
    std::string errEnd;
  } cases[] = {
      {"a damaged package, a valid archive beside it under the name with .zip appended", damaged, "archive.zip.zip",
       "-E- No valid attachment found\n"},
      {"an intact package, a file planted as archive.zip", zipBytes(path("z.zip"), reportPayload()), "archive.zip",
       "-E- " + scratch + "/shared/archive.zip already exists; remove it, or choose another directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)unlink(path("pwned").c_str());  // a mark the last case failed on
    prepare("mkdir -m 1777 shared");
    writePackage(path("pkg"), c.archive, REPORT_COMMAND);
    ProcessResult planted = runProcess(
        "/usr/bin/setpriv", asNobody(std::string("cp \"$1/planted.zip\" \"$1/shared/") + c.plantedAs + "\"", scratch));
    ASSERT_EQ(planted.exitCode, 0) << planted.err;
    ProcessResult result = runProcess(path("pkg"), {"--sfx-extract-dir", path("shared")});
    EXPECT_EQ(result.exitCode, 252) << result.out;
    EXPECT_FALSE(pathExists(path("pwned"))) << "the planted program ran as root";
    EXPECT_FALSE(contains(result.out, "pwd=")) << result.out;
    EXPECT_GE(result.err.size(), c.errEnd.size());
    EXPECT_EQ(result.err.substr(result.err.size() - std::min(result.err.size(), c.errEnd.size())), c.errEnd)
        << result.err;
    EXPECT_EQ(listDir(path("shared")), std::vector<std::string>{c.plantedAs});
    EXPECT_TRUE(readFile(path("shared/") + c.plantedAs) == readFile(path("planted.zip")));
    removeScratchTree(path("shared"));
  }
}

// The stub reads its package through the running image, not through the name that
// image had: the name may by now stand for another file. An image started from a file
// deleted beforehand has the name "PATH (deleted)", here another package.
TEST(RunningImage, ThePackageIsReadFromTheRunningImage) {
  const std::string scratch = makeScratchDir();
  ASSERT_FALSE(scratch.empty());
  auto package = [&](const char* says) {
    return packageBytes(
        zipBytes(scratch + "/z.zip", {fileEntry("say.sh", std::string("#!/bin/sh\necho ") + says + "\n", 0100755)}),
        "say.sh");
  };
  const std::string pkg = scratch + "/pkg";
  writeFile(pkg, package("original"), 0755);
  const int image = open(pkg.c_str(), O_RDONLY);
  ASSERT_GE(image, 0);
  ASSERT_EQ(unlink(pkg.c_str()), 0);
  writeFile(pkg + " (deleted)", package("replacement"), 0755);
  const std::string outPath = scratch + "/out";
  pid_t child = fork();
  if (child == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 1) < 0) _exit(125);
    char name[] = "pkg";
    char* argv[] = {name, nullptr};
    fexecve(image, argv, environ);
    _exit(126);
  }
  ASSERT_GT(child, 0);
  (void)close(image);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(outPath), "original\n");
  if (!::testing::Test::HasFailure()) removeScratchTree(scratch);
}

// A relative directory is checked as typed: a link of another user's on the text is
// refused as it is on an absolute path, not resolved first and then trusted wherever
// it leads. Here it leads into root's own private directory, which the check passes.
TEST_F(SharedDirTest, ARelativeDirectoryThroughAnotherUsersLinkIsRefused) {
  prepare("mkdir -m 1777 shared && mkdir -m 0700 private");
  ProcessResult linked = runProcess("/usr/bin/setpriv", asNobody("ln -s \"$1/private\" \"$1/shared/out\"", scratch));
  ASSERT_EQ(linked.exitCode, 0) << linked.err;
  writePackage(path("pkg"), zipBytes(path("z.zip"), reportPayload()), REPORT_COMMAND);
  for (bool extractOnly : {true, false}) {
    SCOPED_TRACE(extractOnly ? "extract only" : "a whole run");
    std::vector<std::string> arguments = {"--sfx-extract-dir", "out"};
    if (extractOnly) arguments.push_back("--sfx-extract-only");
    ProcessOptions options;
    options.workingDir = path("shared");
    ProcessResult result = runProcess(path("pkg"), arguments, options);
    EXPECT_EQ(result.exitCode, 252) << result.out;
    EXPECT_TRUE(contains(result.err, "-E- Refusing ")) << result.err;
    EXPECT_TRUE(contains(result.err, "/shared/out belongs to user 65534")) << result.err;
    EXPECT_FALSE(contains(result.out, "pwd=")) << result.out;
    EXPECT_EQ(listDir(path("private")), std::vector<std::string>{});
    removeScratchTree(path("private/pkg"));  // what a run that went there left
  }
}

// A normal user's runs in directories of their own. An adopted directory keeps its mode
// whole, the set-group-ID bit included. Its owner cannot set that bit again on a
// directory of a group they are not in (every chmod of theirs clears it there), so such a
// directory that only its owner may write to is used as it stands, and one the group may
// write to is refused untouched: closing it would cost the bit, leaving it open would let
// the group swap the program. A group-writable directory is refused even when the group
// is the user's own.
TEST_F(SharedDirTest, ANormalUsersOwnDirectories) {
  const std::string home = path("home");
  const std::string setGidRefusal =
      " has the set-group-ID bit of a group you are not in, and others may write to it: closing it to them for "
      "the run would clear that bit for good; take away their write permission (chmod go-w), or choose another "
      "directory\n";
  const UserRunCase cases[] = {
      {"adopted, set-group-ID, of a group the user is not in, closed to its writers",
       "mkdir site && chown 4242:0 site && chmod 2755 site",
       "022",
       {"--sfx-extract-dir", home},
       "",
       home + "/site",
       02755},
      {"adopted, set-group-ID, of a group the user is not in, open to its writers",
       "mkdir site && chown 4242:0 site && chmod 2775 site",
       "022",
       {"--sfx-extract-dir", home},
       "-E- " + home + "/site" + setGidRefusal,
       "",
       02775},
      {"adopted, set-group-ID, of the user's own group",
       "mkdir site && chown 4242:4242 site && chmod 2775 site",
       "022",
       {"--sfx-extract-dir", home},
       "",
       home + "/site",
       02775},
      {"the user's own directory under umask 002, of their own group",
       "mkdir -m 0775 work && chown 4242:4242 work",
       "002",
       {"--sfx-extract-dir", home + "/work"},
       "-E- Refusing " + home + "/work: members of group 4242 may write to " + home +
           "/work and could swap what is extracted there (a group of your own too: who else is in it cannot be "
           "told for sure); take away their write permission (chmod g-w) or set the sticky bit (chmod +t), or "
           "choose another directory\n",
       "",
       0},
  };
  for (const UserRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    runAsTheUser(c);
  }
}

// A umask that takes the owner's bits: what the run makes is still the user's to use and
// remove, and nothing is left behind.
TEST_F(SharedDirTest, ANormalUserLeavesNothingBehindWhateverTheUmask) {
  const std::string home = path("home");
  const UserRunCase cases[] = {
      {"umask 0400, the default run", "true", "0400", {}, "", "", 0},
      {"umask 0400, a given directory",
       "mkdir x && chown 4242:4242 x",
       "0400",
       {"--sfx-extract-dir", home + "/x"},
       "",
       home + "/x/site",
       0},
  };
  for (const UserRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    runAsTheUser(c);
  }
}
