/*
 * Builds small packages in a scratch directory, carves them, and checks the return value, the text
 * on standard error, the PackageInfo left behind and the archive file on disk. A package here is
 * stub bytes, the archive and a trailer that is searched for from its version section. Most tests
 * go through the fixture, which makes the payload once per test and wraps carveArchive in a
 * capture of standard error. Tests that need another user, a private mount or a time limit run the
 * carving in a forked child and compare a one-line report. An archive.zip already in place is
 * refused, so a test that carves repeatedly into one directory has to remove it between successes.
 */
#include "package/carve_archive.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "package/archive_copy.h"
#include "package/package_layout.h"
#include "support/child_run.h"
#include "support/files.h"
#include "support/private_mount.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/test_package.h"
#include "support/zip_builder.h"

namespace {

// Shared by the failure table, where no version section exists at all, and by the cut packages,
// where the cut took it away.
const std::string NOT_FOUND =
    "-E- Failed to find version pattern, kuv_fwsfx_gen is older than expected : '2.0', make sure to have the "
    "latest ZOR\n";

// The result starts at 1, a value no test here expects, so an outcome that was never filled in
// cannot pass for a success or for a known failure.
struct CarveOutcome {
  int result = 1;
  std::string err;
  PackageInfo info;
};

// The payload mixes two deflated entries with a stored one. Carving has to hand back the zip byte
// for byte, so the tests compare whole files and do not look at entries.
class CarveTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Modes are given with the file type included: 0100755 is a regular file with permissions
    // 0755.
    auto entry = [](const std::string& name, const std::string& bytes, std::uint32_t mode, bool deflate) {
      ZipEntrySpec spec;
      spec.name = name;
      spec.bytes = bytes;
      spec.unixMode = mode;
      spec.deflate = deflate;
      return spec;
    };
    ASSERT_TRUE(writeZip(path("payload.zip"), {entry("run.sh", "#!/bin/sh\necho hello\n", 0100755, true),
                                               entry("ca-bundle.crt", std::string(3000, 'c'), 0100644, true),
                                               entry("data/blob.bin", std::string(5000, '\x5a'), 0100644, false)}));
    // Kept in memory as the reference copy: goodSpec() puts these bytes into packages and the
    // tests compare the carved file with them.
    archive = readFile(path("payload.zip"));
    makeDirs(path("work"));
  }
  CarveOutcome carve(const std::string& package, const std::string& directory) {
    CarveOutcome outcome;
    // GoogleTest allows one capture of standard error at a time, so a test must end a capture of
    // its own before it calls carve().
    testing::internal::CaptureStderr();
    outcome.result = carveArchive(package, directory, outcome.info);
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
  }

  // The baseline that tests change one property at a time. Its command template is also the text
  // the failure table expects wherever the trailer could be read.
  TestPackageSpec goodSpec() const {
    TestPackageSpec spec;
    spec.archiveBytes = archive;
    spec.commandTemplate = "./run.sh %argv%";
    return spec;
  }

  std::string archive;
};

// Each case adds optional parts to a good package. Whatever is added, the same archive must come
// out and nothing may be printed.
TEST_F(CarveTest, CarvesWellFormedPackages) {
  struct Case {
    const char* name;
    TestPackageSpec spec;
    std::vector<std::string> commands;
  };
  std::vector<Case> cases;
  cases.push_back({"as a generator writes it", goodSpec(), {}});
  cases.push_back({"with 100 trailing bytes", goodSpec(), {}});
  // The change goes to the row just pushed, so it has to stand before the next push_back. With 100
  // bytes after the trailer, the version section no longer lies at its usual distance from the end
  // of the file.
  cases.back().spec.trailingBytes = std::string(100, '\x01');
  cases.push_back({"with an extra-tool section", goodSpec(), {"./post-install --quiet"}});
  cases.back().spec.withExtraTool = true;
  cases.back().spec.extraToolCommand = "./post-install --quiet";
  cases.push_back({"extra-tool section and trailing bytes", goodSpec(), {"x"}});
  cases.back().spec.withExtraTool = true;
  cases.back().spec.extraToolCommand = "x";
  cases.back().spec.trailingBytes = "KUVO_VERSION_PATT:!";
  cases.push_back({"256-byte commands without NUL", goodSpec(), {std::string(256, 'e')}});
  // 256 characters fill the command field completely and leave no room for a terminator. The
  // reader has to stop at the field's width; running on to the next NUL would add bytes of the
  // following field to the command.
  cases.back().spec.commandTemplate = std::string(256, 't');
  cases.back().spec.withExtraTool = true;
  cases.back().spec.extraToolCommand = std::string(256, 'e');

  for (const Case& c : cases) {
    (void)unlink(path("work/archive.zip").c_str());  // the last case's
    // The archive.zip of the previous case must be gone by now, or this carving would return -4
    // for an existing file.
    writeTestPackage(path("pkg"), c.spec);
    CarveOutcome outcome = carve(path("pkg"), path("work"));
    EXPECT_EQ(outcome.result, 0) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_TRUE(outcome.info.archiveWritten) << c.name;
    EXPECT_EQ(outcome.info.archivePath, path("work") + "/archive.zip") << c.name;
    EXPECT_EQ(outcome.info.commandTemplate, c.spec.commandTemplate) << c.name;
    EXPECT_EQ(outcome.info.extraToolCommands, c.commands) << c.name;
    // Compared inside EXPECT_TRUE so that a mismatch names the case and does not print two binary
    // files.
    EXPECT_TRUE(readFile(path("work/archive.zip")) == archive) << c.name;
  }
}

TEST_F(CarveTest, ArchiveMadeByInfoZipComesOutWhole) {
  makeDirs(path("tree/sub"));
  writeFile(path("tree/run.sh"), "#!/bin/sh\necho hi\n", 0755);
  writeFile(path("tree/sub/data.txt"), std::string(20000, 'd'));
  ProcessOptions options;
  options.workingDir = path("tree");
  // Run inside the tree with "." so that entry names are relative. The zip is written beside the
  // tree, not in it, so it does not pick itself up.
  ProcessResult zip = runProcess("/usr/bin/zip", {"-qr", path("real.zip"), "."}, options);
  ASSERT_EQ(zip.exitCode, 0) << zip.err;
  TestPackageSpec spec = goodSpec();
  spec.archiveBytes = readFile(path("real.zip"));
  spec.withExtraTool = true;
  spec.extraToolCommand = "./run.sh";
  writeTestPackage(path("pkg"), spec);
  CarveOutcome outcome = carve(path("pkg"), path("work"));
  ASSERT_EQ(outcome.result, 0) << outcome.err;
  EXPECT_TRUE(readFile(path("work/archive.zip")) == spec.archiveBytes);
  // unzip -t unpacks every entry in memory and checks its CRC, so exit status 0 shows that an
  // independent reader accepts the carved file.
  ProcessResult test = runProcess("/usr/bin/unzip", {"-tq", path("work/archive.zip")});
  EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
}

// What each failure prints and returns, and what it leaves in PackageInfo and on disk.
TEST_F(CarveTest, FailureAndEdgeTable) {
  struct Case {
    const char* name;
    std::string bytes;  // the package file; "-" for none
    std::string directory;
    int result;
    std::string err;  // "%p" stands for the package path, "%a" for the archive path
    // These three flags show how far the carving got. The template is set once the trailer is
    // read, the path before the archive file is opened, and written once that file has been
    // created. A missing directory therefore gives true, true, false.
    bool templateSet;
    bool pathSet;
    bool written;
    std::string archiveFile;  // "-" when no file may exist
  };
  // Applies one change to a fresh copy of the good spec and returns the finished package bytes, so
  // no row can affect another.
  auto spec = [this](std::function<void(TestPackageSpec&)> change) {
    TestPackageSpec s = goodSpec();
    change(s);
    return testPackageBytes(s);
  };
  const std::string stubAndArchive = TestPackageSpec::defaultStubBytes() + archive;
  const std::string work = path("work");
  // In this table -2 stands for a package that could not be read or understood, and -4 for an
  // archive file that could not be opened. Rows that fail before the command section is read leave
  // the template empty; rows with a bad length fail after it and keep the template.
  const std::vector<Case> cases = {
      {"package missing", "-", work, -2, "-E- Failed to open file %p\n", false, false, false, "-"},
      {"no version section", stubAndArchive, work, -2, NOT_FOUND, false, false, false, "-"},
      {"layout 2.1", spec([](TestPackageSpec& s) { s.layoutVersionField = "2.1"; }), work, -2,
       "-E- Extractor layout version : '2.1' differs than expected '2.0', make sure generator and sfx_stub "
       "versions are matched\n",
       false, false, false, "-"},
      {"version section at 32 bytes from the end", stubAndArchive + fixedField(TEST_VERSION_PATTERN, 39), work, -2,
       "-E- Failed to read current version: '%p'\n", false, false, false, "-"},
      {"no room for the command section", std::string(10, 'x') + fixedField(TEST_VERSION_PATTERN, 32) +
                                               fixedField("2.0", 8),
       work, -2, "-E- Failed to seek Exec cmd offset, file : '%p'\n", false, false, false, "-"},
      {"length greater than C", spec([](TestPackageSpec& s) {
         s.overrideArchiveLength = true;
         // The archive starts at the command section's position minus the length. With the command
         // section at 1000, a length of 1001 gives 1000 - 1001 = -1, which cannot be sought to.
         s.archiveLength = static_cast<std::uint32_t>(s.stubBytes.size() + s.archiveBytes.size() + 1);
       }),
       work, -2, "-E- Failed to seek start offset, file '%p'\n", true, false, false, "-"},
      {"length of 0xffffffff", spec([](TestPackageSpec& s) {
         s.overrideArchiveLength = true;
         // Taken as unsigned this is 4294967295, so the start is far below zero and the seek
         // fails. Read as a signed value it would be -1, and the start would land one byte past
         // the command section's position without an error.
         s.archiveLength = 0xffffffffu;
       }),
       work, -2, "-E- Failed to seek start offset, file '%p'\n", true, false, false, "-"},
      {"length equal to C", spec([](TestPackageSpec& s) {
         s.overrideArchiveLength = true;
         // The start comes to exactly 0, the lowest valid one, so the stub's bytes are carved out
         // along with the archive. Carving does not look at whether the bytes form a zip.
         s.archiveLength = static_cast<std::uint32_t>(s.stubBytes.size() + s.archiveBytes.size());
       }),
       work, 0, "", true, true, true, stubAndArchive},
      {"length of 0", spec([](TestPackageSpec& s) {
         s.overrideArchiveLength = true;
         // The start equals the command section's position and nothing is copied. An empty archive
         // file is still created and counts as written.
         s.archiveLength = 0;
       }),
       work, 0, "", true, true, true, ""},
      {"the trailer alone, length 0", spec([](TestPackageSpec& s) {
         // The smallest package that passes: 300 bytes of trailer, with the command section at 0
         // and the archive start at 0 - 0 = 0.
         s.stubBytes.clear();
         s.archiveBytes.clear();
       }),
       work, 0, "", true, true, true, ""},
      {"directory missing", spec([](TestPackageSpec&) {}), path("absent"), -4, "-E- Failed to open file %a\n", true,
       true, false, "-"},
      {"directory with a trailing slash", spec([](TestPackageSpec&) {}), work + "/", 0, "", true, true, true,
       archive},
  };
  for (const Case& c : cases) {
    (void)unlink(path("work/archive.zip").c_str());  // each row starts without one
    const std::string package = path("pkg");
    (void)unlink(package.c_str());
    // The package of the previous row was removed above, so for "-" the open itself has to fail.
    if (c.bytes != "-") {
      writeFile(package, c.bytes, 0755);
    }
    CarveOutcome outcome = carve(package, c.directory);
    // Joined as plain text: a directory given as "work/" yields "work//archive.zip", and
    // PackageInfo must hold that same doubled slash.
    const std::string archivePath = c.directory + "/archive.zip";
    std::string err = c.err;
    // Replaces the first occurrence of each mark, two characters long. No row uses a mark twice.
    for (auto [mark, value] : {std::pair<std::string, std::string>{"%p", package}, {"%a", archivePath}}) {
      std::size_t at = err.find(mark);
      if (at != std::string::npos) err.replace(at, 2, value);
    }
    EXPECT_EQ(outcome.result, c.result) << c.name;
    EXPECT_EQ(outcome.err, err) << c.name;
    EXPECT_EQ(outcome.info.commandTemplate, c.templateSet ? "./run.sh %argv%" : "") << c.name;
    EXPECT_EQ(outcome.info.archivePath, c.pathSet ? archivePath : "") << c.name;
    EXPECT_EQ(outcome.info.archiveWritten, c.written) << c.name;
    if (c.archiveFile == "-") {
      EXPECT_FALSE(pathExists(archivePath)) << c.name;
    } else {
      EXPECT_TRUE(readFile(archivePath) == c.archiveFile) << c.name;
    }
  }
}

// An archive.zip that stands there already is not the run's: the user's own file, or
// one planted in a shared directory. It is neither emptied nor written.
TEST_F(CarveTest, ExistingArchiveFileIsRefusedAndKept) {
  // Far longer than the payload, so both emptying the file and overwriting only its beginning
  // would show in the final comparison.
  writeFile(path("work/archive.zip"), std::string(200000, 'o'));
  writeTestPackage(path("pkg"), goodSpec());
  // The check on its own and the carving must both refuse. The carving has to do so by itself,
  // since an entry can appear between an earlier check and the open.
  EXPECT_EQ(checkArchiveFileFree(path("work")), -1);
  CarveOutcome outcome = carve(path("pkg"), path("work"));
  EXPECT_EQ(outcome.result, -4);
  EXPECT_EQ(outcome.err, "-E- " + path("work") +
                             "/archive.zip already exists; remove it, or choose another directory\n");
  EXPECT_FALSE(outcome.info.archiveWritten);
  EXPECT_TRUE(readFile(path("work/archive.zip")) == std::string(200000, 'o'));
}

// A new archive file is its owner's alone, whatever the umask: others who reach the
// directory must not change it before it is unpacked.
TEST_F(CarveTest, NewArchiveFileIsClosedToOthers) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(checkArchiveFileFree(path("work")), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  writeTestPackage(path("pkg"), goodSpec());
  // With the umask at 0, the mode asked for at creation reaches the file unreduced, so 0600 can
  // only come from the code that creates it. The umask belongs to the whole process and is put
  // back before any expectation runs.
  const mode_t before = umask(0);
  CarveOutcome outcome = carve(path("pkg"), path("work"));
  umask(before);
  EXPECT_EQ(outcome.result, 0) << outcome.err;
  EXPECT_EQ(modeOf(path("work/archive.zip")), static_cast<mode_t>(S_IFREG | 0600));
}

// In a directory the user named, archive.zip may be a link someone planted there.
TEST_F(CarveTest, LinkNamedArchiveZipIsNotFollowed) {
  writeFile(path("victim"), "precious");
  ASSERT_EQ(symlink(path("victim").c_str(), path("work/archive.zip").c_str()), 0);
  writeTestPackage(path("pkg"), goodSpec());
  CarveOutcome outcome = carve(path("pkg"), path("work"));
  EXPECT_EQ(outcome.result, -4);
  EXPECT_EQ(outcome.err, "-E- " + path("work") +
                             "/archive.zip already exists; remove it, or choose another directory\n");
  EXPECT_FALSE(outcome.info.archiveWritten);
  EXPECT_EQ(readFile(path("victim")), "precious");
}

// A package path that names a pipe opens but has no end to seek to.
TEST_F(CarveTest, PipeInPlaceOfThePackage) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  // Held open for writing so that the reader's open does not wait for a writer.
  int writer = open(path("pipe").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  CarveOutcome outcome = carve(path("pipe"), path("work"));
  // Closed only after the carving: with no writer left, opening the pipe for reading would block.
  close(writer);
  EXPECT_EQ(outcome.result, -2);
  EXPECT_EQ(outcome.err, "-E- Failed to seek file end, file :'" + path("pipe") + "'\n");
  EXPECT_EQ(outcome.info.commandTemplate, "");
  EXPECT_EQ(outcome.info.archivePath, "");
  EXPECT_FALSE(outcome.info.archiveWritten);
}

// A cut download: every length short of the whole package fails cleanly, with one
// message, no archive file and no extra-tool command taken from a half-read trailer.
TEST_F(CarveTest, EveryCutThroughTheTrailerFailsCleanly) {
  // The extra-tool section is included so that cuts also fall inside it. A command list filled
  // from a partial section would be caught below.
  TestPackageSpec spec = goodSpec();
  spec.withExtraTool = true;
  spec.extraToolCommand = "./post";
  const std::string whole = testPackageBytes(spec);
  const std::string package = path("cut");
  const std::vector<std::string> allowed = {
      NOT_FOUND,
      "-E- Failed to read current version: '" + package + "'\n",
      "-E- Failed to seek version Pattern offset, file : '" + package + "'\n",
  };
  for (std::size_t length = 0; length < whole.size(); ++length) {
    // The trailer takes 300 bytes and the extra-tool section 288, 588 together, so the last 700
    // lengths cover both and reach into the archive. For a package of 6000 bytes, lengths 0 to 700
    // and 5300 to 5999 are tried.
    if (length > 700 && length < whole.size() - 700) {
      continue;  // the middle of the archive tells nothing the cuts near either end do not
    }
    writeFile(package, whole.substr(0, length), 0755);
    CarveOutcome outcome = carve(package, path("work"));
    EXPECT_EQ(outcome.result, -2) << length;
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), outcome.err), allowed.end()) << length << outcome.err;
    EXPECT_FALSE(outcome.info.archiveWritten) << length;
    EXPECT_TRUE(outcome.info.extraToolCommands.empty()) << length;
    // No length may create the file, which is also why this loop does not remove one between
    // rounds.
    EXPECT_FALSE(pathExists(path("work/archive.zip"))) << length;
  }
}

TEST_F(CarveTest, ShortPackageReadGivesMinusFiveWithoutMessage) {
  writeFile(path("source"), "0123456789");
  FILE* source = std::fopen(path("source").c_str(), "rb");
  FILE* target = std::fopen(path("target").c_str(), "wb");
  ASSERT_TRUE(source != nullptr && target != nullptr);
  testing::internal::CaptureStderr();
  // Asks for 11 bytes from a source that holds 10. The copy starts at the stream's current
  // position, so a caller has to seek first. The 10 bytes that exist are still copied.
  int result = copyArchiveBytes(source, target, 11, path("target").c_str());
  std::string err = testing::internal::GetCapturedStderr();
  (void)std::fclose(source);  // read only
  (void)std::fclose(target);  // what it holds is no longer checked
  EXPECT_EQ(result, -5);
  EXPECT_EQ(err, "");
  EXPECT_EQ(readFile(path("target")), "0123456789");
}

// A run in a forked child, for what needs another user or another mount namespace. The
// child writes its report to a file of its own and its standard error apart.
struct ChildRun {
  // Stays -1 when the report file cannot be made, so the callers' check for exit status 0 fails.
  int exitCode = -1;
  std::string report;
  std::string err;
};

// Expectations that fail in a forked child would not be counted by the parent's test. The body
// therefore writes what it saw to reportFd, and the parent compares the text after the child has
// ended.
ChildRun runInChild(const std::function<int(int reportFd)>& body) {
  ChildRun run;
  const int report = anonymousFile("report");
  if (report < 0) {
    return run;
  }
  // The leading :: is needed: this function hides the support library's runInChild of the same
  // name.
  const ProcessResult ended = ::runInChild([&] { return body(report); });
  run.exitCode = ended.exitCode;
  run.report = readAnonymousFile(report);
  run.err = ended.err;
  return run;
}

// The child's exit status when it cannot have a mount namespace of its own.
constexpr int NO_PRIVATE_MOUNT = 77;

// In a forked child: a 64 KiB tmpfs on `dir`, a disk that fills after a few blocks.
bool mountSmallTmpfs(const std::string& dir) {
  // An empty string from mountPrivateTmpfs means the mount succeeded.
  return mountPrivateTmpfs(dir, "size=64k").empty();
}

// Uses lstat, so a link or pipe standing at the path is described itself and neither followed nor
// opened. A refused run reads like "result=-4 written=0 path=... file=none" when no entry exists.
std::string describe(int result, const PackageInfo& info, const std::string& archivePath) {
  struct stat st;
  std::string file = lstat(archivePath.c_str(), &st) == 0 ? std::to_string(st.st_size) : "none";
  return "result=" + std::to_string(result) + " written=" + (info.archiveWritten ? "1" : "0") + " path=" +
         info.archivePath + " file=" + file;
}

// A pipe planted as archive.zip is refused as any entry there is: opened to write, it
// would hold the run until a reader came. The child's alarm ends a run that hangs there.
TEST_F(CarveTest, PipeNamedArchiveZipIsRefused) {
  ASSERT_EQ(mkfifo(path("work/archive.zip").c_str(), 0644), 0);
  writeTestPackage(path("pkg"), goodSpec());
  const std::string archivePath = path("work") + "/archive.zip";
  ChildRun run = runInChild([&](int reportFd) {
    // Set in the child, where SIGALRM ends only that process; the parent then sees an exit status
    // other than 0.
    alarm(20);
    PackageInfo info;
    int result = carveArchive(path("pkg"), path("work"), info);
    dprintf(reportFd, "%s", describe(result, info, archivePath).c_str());
    return 0;
  });
  ASSERT_EQ(run.exitCode, 0) << "the carving hung on the pipe";
  // file=0 is the size of the pipe, which is still in place after the refusal.
  EXPECT_EQ(run.report, "result=-4 written=0 path=" + archivePath + " file=0");
  EXPECT_EQ(run.err, "-E- " + archivePath + " already exists; remove it, or choose another directory\n");
}

// Root is not held back by directory permissions, so the child gives up root before it carves.
TEST_F(CarveTest, DirectoryNobodyCannotWriteInto) {
  struct passwd* nobody = getpwnam("nobody");
  struct group* nogroup = getgrnam("nogroup");
  if (geteuid() != 0 || nobody == nullptr || nogroup == nullptr) {
    GTEST_SKIP() << "needs root and the user nobody to take a permission away";
  }
  // The other user must be able to pass through the scratch directory. Otherwise opening the
  // package would fail first, with -2 instead of the -4 under test.
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  writeTestPackage(path("pkg"), goodSpec());
  makeDirs(path("locked"), 0755);
  const std::string archivePath = path("locked") + "/archive.zip";
  ChildRun run = runInChild([&](int reportFd) {
    // The groups have to change before the user, because a process that has left root may no
    // longer change them. Setting real, effective and saved ids together leaves no root id to
    // return to.
    if (setgroups(0, nullptr) != 0 || setresgid(nogroup->gr_gid, nogroup->gr_gid, nogroup->gr_gid) != 0 ||
        setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
      return 99;
    }
    PackageInfo info;
    int result = carveArchive(path("pkg"), path("locked"), info);
    dprintf(reportFd, "%s", describe(result, info, archivePath).c_str());
    return 0;
  });
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.report, "result=-4 written=0 path=" + archivePath + " file=none");
  EXPECT_EQ(run.err, "-E- Failed to open file " + archivePath + "\n");
}

TEST_F(CarveTest, DiskFillingUpDuringTheCopy) {
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    // Gives varied bytes that are the same on every run. For i = 1 the shifted product is 324027,
    // of which the cast keeps the low eight bits, 187.
    big[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  TestPackageSpec spec = goodSpec();
  spec.archiveBytes = big;
  writeTestPackage(path("pkg"), spec);
  makeDirs(path("full"));
  const std::string archivePath = path("full") + "/archive.zip";
  ChildRun run = runInChild([&](int reportFd) {
    if (!mountSmallTmpfs(path("full"))) {
      return NO_PRIVATE_MOUNT;
    }
    PackageInfo info;
    int result = carveArchive(path("pkg"), path("full"), info);
    struct stat st;
    // Looked at inside the child, since the tmpfs exists only in its mount namespace and is gone
    // once it ends. The archive is 1 MiB against a 64 KiB disk, so the file must end up neither
    // empty nor complete.
    bool partial = lstat(archivePath.c_str(), &st) == 0 && st.st_size > 0 && st.st_size < static_cast<off_t>(big.size());
    dprintf(reportFd, "result=%d written=%d path=%s partial=%d", result, info.archiveWritten ? 1 : 0,
            info.archivePath.c_str(), partial ? 1 : 0);
    return 0;
  });
  if (run.exitCode == NO_PRIVATE_MOUNT) {
    GTEST_SKIP() << "no private mount namespace with a small tmpfs here";
  }
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // written=1 beside result=-4 is intended: the flag says the run created the file, not that the
  // copy was completed. A caller can tell from it that a partial file is there to remove.
  EXPECT_EQ(run.report, "result=-4 written=1 path=" + archivePath + " partial=1");
  EXPECT_EQ(run.err, "-E- Failed to write on file " + archivePath + ", might be out of space\n");
}

// The same through the real stub: the run ends with 252 and its clean-up removes the
// partly written archive from the directory the user named.
TEST_F(CarveTest, StubOnAFullDiskLeavesNothingBehind) {
  TestPackageSpec spec = goodSpec();
  // A package that begins with the real stub is itself the program to run, so the whole path from
  // start to clean-up is exercised.
  spec.stubBytes = readFile(stubUnderTest());
  ASSERT_FALSE(spec.stubBytes.empty());
  spec.archiveBytes = archive + std::string(1 << 20, '\x33');  // the copy fails long before its end
  writeTestPackage(path("pkg"), spec);
  makeDirs(path("full"));
  ChildRun run = runInChild([&](int reportFd) {
    if (!mountSmallTmpfs(path("full"))) {
      return NO_PRIVATE_MOUNT;
    }
    // Started from the child, so it shares the child's mount namespace and sees the small disk.
    ProcessResult stub = runProcess(path("pkg"), {"--sfx-extract-dir", path("full")});
    std::string left;
    for (const std::string& name : listDir(path("full"))) {
      left += name + " ";
    }
    dprintf(reportFd, "status=%d left=[%s]\n%s", stub.exitCode, left.c_str(), stub.err.c_str());
    return 0;
  });
  if (run.exitCode == NO_PRIVATE_MOUNT) {
    GTEST_SKIP() << "no private mount namespace with a small tmpfs here";
  }
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // An exit status keeps only eight bits, so the carving's -4 arrives as 256 - 4 = 252. The
  // carving's own line comes first, then the stub's closing one.
  EXPECT_EQ(run.report, "status=252 left=[]\n-E- Failed to write on file " + path("full") +
                            "/archive.zip, might be out of space\n\n-E- Failed to parse file\n");
}

// Positions are 64-bit: a package far beyond 2 GiB (a sparse file) is read where it lies.
TEST_F(CarveTest, PackageBeyondFourGiB) {
  // 5 GiB and 12345 bytes is 5368721465. Cut to 32 bits it would be 1073754169, a place in the
  // hole that holds only zeros.
  const off_t hole = (off_t{5} << 30) + 12345;
  TestPackageSpec spec = goodSpec();
  // Without stub bytes the tail begins with the archive's first byte, so the archive starts
  // exactly at the hole's end.
  spec.stubBytes.clear();
  const std::string tail = testPackageBytes(spec);
  int fd = open(path("big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "stub", 4, 0), 4);
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), hole), static_cast<ssize_t>(tail.size()));
  ASSERT_EQ(close(fd), 0);

  CarveOutcome outcome = carve(path("big"), path("work"));
  ASSERT_EQ(outcome.result, 0) << outcome.err;
  EXPECT_TRUE(readFile(path("work/archive.zip")) == archive);
}

TEST_F(CarveTest, ArchiveLengthBeyondTwoGiBIsReadUnsigned) {
  const std::uint32_t length = 0xC0000123u;  // 3 GiB and a bit: negative as a signed 32-bit value
  // 3221225763 + 1000 = 3221226763, so the start must come out as 1000. With the length read as
  // -1073741533 it would be 4294968296, past the end of the file.
  const off_t commandPosition = off_t{length} + 1000;
  TestPackageSpec spec;
  spec.commandTemplate = "./big";
  spec.overrideArchiveLength = true;
  spec.archiveLength = length;
  spec.stubBytes.clear();
  // Only the trailer is written; the archive's region stays a hole. The test reads the layout and
  // does not carve, which spares a copy of 3 GiB.
  const std::string trailer = testTrailer(spec);
  int fd = open(path("big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, trailer.data(), trailer.size(), commandPosition), static_cast<ssize_t>(trailer.size()));
  ASSERT_EQ(close(fd), 0);

  FILE* package = std::fopen(path("big").c_str(), "rb");
  ASSERT_NE(package, nullptr);
  PackageLayout layout;
  testing::internal::CaptureStderr();
  int result = readPackageLayout(package, path("big").c_str(), layout);
  std::string err = testing::internal::GetCapturedStderr();
  // Taken before the stream is closed, as the position is part of what is checked.
  off_t position = ftello(package);
  (void)std::fclose(package);  // read only
  ASSERT_EQ(result, 0) << err;
  // 300 is the trailer's size: 256 bytes of command, 4 of archive length, 32 of version pattern
  // and 8 of version.
  EXPECT_EQ(layout.fileSize, commandPosition + 300);
  EXPECT_EQ(layout.trailingBytes, 0);
  EXPECT_EQ(layout.versionEnd, commandPosition + 300);
  EXPECT_EQ(layout.extraToolBytes, 0);
  EXPECT_EQ(layout.commandPosition, commandPosition);
  EXPECT_EQ(layout.archiveLength, length);
  EXPECT_EQ(layout.archiveStart, 1000);
  EXPECT_EQ(layout.commandTemplate, "./big");
  // readPackageLayout has to leave the stream here because copyArchiveBytes takes no offset and
  // reads from wherever the stream stands.
  EXPECT_EQ(position, 1000) << "left at the archive's first byte";
}

}  // namespace
