#include "extract/extract_archive.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "extract/archive_directory.h"
#include "extract/extract_harness.h"
#include "support/files.h"
#include "support/private_mount.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

namespace {

class ExtractArchiveTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    archive = path("archive.zip");
    out = path("out");
    makeDirs(out);
  }

  ExtractRun extract(mode_t childUmask = 022) { return runExtract(archive, out, childUmask); }

  std::string archive;
  std::string out;
};

time_t utcTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm broken = {};
  broken.tm_year = year - 1900;
  broken.tm_mon = month - 1;
  broken.tm_mday = day;
  broken.tm_hour = hour;
  broken.tm_min = minute;
  broken.tm_sec = second;
  return timegm(&broken);
}

struct stat statOf(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// An entry without a Unix mode (made on FAT or NTFS) gets 0644 under the umask: nothing
// recorded says it is private, nor that others may write it. So does the file written
// for something the stub does not make, whatever bits its writer recorded.
TEST_F(ExtractArchiveTest, AppliesRecordedPermissionBitsExactlyWhateverTheUmask) {
  ZipEntrySpec noUnixMode = fileEntry("no-mode", "x", 0);
  noUnixMode.unixHost = false;
  ASSERT_TRUE(writeZip(archive, {fileEntry("ca-bundle.crt", "certs", 0100644), fileEntry("data.bin", "data", 0100644),
                                 fileEntry("tool", "#!/bin/sh\n", 0100755), fileEntry("setuid-tool", "s", 0104755),
                                 fileEntry("sticky-group", "g", 0103770), fileEntry("zero", "", 0100000), noUnixMode,
                                 fileEntry("sub/nested", "n", 0100600), fileEntry("fifo", "", 010666),
                                 fileEntry("device", "", 020666)}));
  for (mode_t childUmask : {0000, 0022, 0077, 0777}) {
    SCOPED_TRACE(childUmask);
    removeScratchTree(out);
    makeDirs(out);
    ExtractRun run = extract(childUmask);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(modeOf(out + "/ca-bundle.crt"), 0100644u);
    EXPECT_EQ(modeOf(out + "/data.bin"), 0100644u);
    EXPECT_EQ(modeOf(out + "/tool"), 0100755u);
    // Set-user-ID, set-group-ID and sticky are dropped.
    EXPECT_EQ(modeOf(out + "/setuid-tool"), 0100755u);
    EXPECT_EQ(modeOf(out + "/sticky-group"), 0100770u);
    EXPECT_EQ(modeOf(out + "/zero"), 0100000u);
    for (const char* name : {"no-mode", "fifo", "device"}) {
      EXPECT_EQ(modeOf(out + "/" + name), static_cast<mode_t>(0100000 | (0644 & ~childUmask))) << name;
    }
    EXPECT_EQ(modeOf(out + "/sub/nested"), 0100600u);
    // Directories this extraction makes obey the umask, but for the owner's bits: the run
    // must be able to remove what it unpacked.
    EXPECT_EQ(modeOf(out + "/sub"), static_cast<mode_t>(040000 | (0775 & ~childUmask) | 0700));
    EXPECT_EQ(readFile(out + "/tool"), "#!/bin/sh\n");
    EXPECT_EQ(sizeOf(out + "/zero"), 0);
  }
}

TEST_F(ExtractArchiveTest, SetsBothTimesToTheRecordedLocalTime) {
  ZipEntrySpec summer = fileEntry("summer", "s");
  summer.year = 2021, summer.month = 6, summer.day = 15, summer.hour = 12, summer.minute = 30, summer.second = 10;
  ZipEntrySpec winter = fileEntry("dir/winter", "w");
  winter.year = 2014, winter.month = 1, winter.day = 31, winter.hour = 23, winter.minute = 59, winter.second = 58;
  ZipEntrySpec early = fileEntry("early", "e");
  early.year = 1980, early.month = 1, early.day = 1, early.hour = 0, early.minute = 0, early.second = 0;
  ASSERT_TRUE(writeZip(archive, {summer, winter, early}));
  ExtractRun run = runExtract(archive, out, 022, [] {
    // Central European time: UTC+2 in summer, UTC+1 in winter, without needing tzdata.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    return std::string();
  });
  EXPECT_EQ(run.result, 0);
  struct Expected {
    const char* name;
    time_t when;
  } expected[] = {{"summer", utcTime(2021, 6, 15, 10, 30, 10)},
                  {"dir/winter", utcTime(2014, 1, 31, 22, 59, 58)},
                  {"early", utcTime(1979, 12, 31, 23, 0, 0)}};
  for (const Expected& e : expected) {
    struct stat info = statOf(out + "/" + e.name);
    EXPECT_EQ(info.st_mtime, e.when) << e.name;
    EXPECT_EQ(info.st_atime, e.when) << e.name;
  }
}

// The stub makes no links: a link entry becomes a file holding its target, which nobody
// but its owner may write, whatever the link's recorded bits.
TEST_F(ExtractArchiveTest, WritesNamesAsStoredAndLinksAsRegularFiles) {
  ASSERT_TRUE(writeZip(archive, {fileEntry("link", "../elsewhere/target", 0120777), fileEntry("x/y/z/deep.txt", "deep"),
                                 fileEntry("empty/", "", 040755), fileEntry("late/parent/", "", 040755),
                                 fileEntry("after.txt", "after")}));
  ExtractRun run = extract();
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "");
  struct stat link = statOf(out + "/link");
  EXPECT_TRUE(S_ISREG(link.st_mode));
  EXPECT_EQ(link.st_mode & 07777, 0644u);
  EXPECT_EQ(readFile(out + "/link"), "../elsewhere/target");
  EXPECT_EQ(readFile(out + "/x/y/z/deep.txt"), "deep");
  // A directory entry keeps its directory even when it is empty and comes before any of its
  // parents.
  EXPECT_EQ(listTree(out), (std::vector<std::string>{"after.txt", "empty/", "late/", "late/parent/", "link", "x/",
                                                     "x/y/", "x/y/z/", "x/y/z/deep.txt"}));
}

// A name that leads outside, and one holding a backslash, which archivers on other
// systems write between directories: each is skipped with a line, never rewritten.
TEST_F(ExtractArchiveTest, SkipsUnsafeNamesVisiblyAndGoesOn) {
  const std::string absolute = path("absolute-escape");
  ASSERT_TRUE(
      writeZip(archive, {fileEntry("first.txt", "1"), fileEntry("../escape", "bad"), fileEntry(absolute, "bad"),
                         fileEntry("a/../../escape2", "bad"), fileEntry("..\\escape3", "bad"),
                         fileEntry("../escape-dir/", "", 040755), fileEntry("test\\Hello.txt", "bs"),
                         fileEntry("Hel\\lo.txt", "bs"), fileEntry("w/x\\", "", 040755), fileEntry("last.txt", "2")}));
  ExtractRun run = extract();
  EXPECT_EQ(run.result, 0);
  const std::string backslash = ": the name holds a backslash, which other systems write between directories\n";
  EXPECT_EQ(run.out,
            "skipping ../escape: the path leads outside the extraction directory\n"
            "skipping " +
                absolute +
                ": the path leads outside the extraction directory\n"
                "skipping a/../../escape2: the path leads outside the extraction directory\n"
                "skipping ..\\escape3: the path leads outside the extraction directory\n"
                "skipping ../escape-dir/: the path leads outside the extraction directory\n"
                "skipping test\\Hello.txt" +
                backslash + "skipping Hel\\lo.txt" + backslash + "skipping w/x\\" + backslash);
  EXPECT_EQ(listTree(out), (std::vector<std::string>{"first.txt", "last.txt"}));
  EXPECT_EQ(listDir(scratch), (std::vector<std::string>{"archive.zip", "out"}));
}

std::size_t countFiles(const std::string& root) {
  std::size_t files = 0;
  for (const std::string& name : listTree(root)) {
    files += name.back() != '/';
  }
  return files;
}

// minizip's writer records a count past 65,535 as 65,535 and adds no zip64 end record; the
// count is then no guide to where the walk ends.
TEST_F(ExtractArchiveTest, ExtractsEveryEntryWhenTheClassicCountIsFull) {
  for (int count : {65535, 70000}) {
    SCOPED_TRACE(count);
    removeScratchTree(out);
    makeDirs(out);
    std::vector<ZipEntrySpec> entries;
    for (int i = 0; i < count; ++i) {
      ZipEntrySpec spec = fileEntry("d" + std::to_string(i % 16) + "/f" + std::to_string(i), std::to_string(i));
      spec.deflate = false;
      entries.push_back(spec);
    }
    ASSERT_TRUE(writeZip(archive, entries));
    ExtractRun run = extract();
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(countFiles(out), static_cast<std::size_t>(count));
    const int last = count - 1;
    EXPECT_EQ(readFile(out + "/d" + std::to_string(last % 16) + "/f" + std::to_string(last)), std::to_string(last));
  }
}

TEST_F(ExtractArchiveTest, ExtractsAZip64ArchiveOfManyEntries) {
  if (access("/usr/bin/zip", X_OK) != 0) {
    GTEST_SKIP() << "Info-ZIP zip is not installed";
  }
  const std::string source = path("source");
  const int count = 66000;
  for (int d = 0; d < 16; ++d) {
    makeDirs(source + "/d" + std::to_string(d));
  }
  for (int i = 0; i < count; ++i) {
    writeFile(source + "/d" + std::to_string(i % 16) + "/f" + std::to_string(i), std::to_string(i));
  }
  ProcessOptions options;
  options.workingDir = source;
  ProcessResult zipped = runProcess("/usr/bin/zip", {"-q", "-r", "-0", "-D", archive, "."}, options);
  ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
  removeScratchTree(source);
  ExtractRun run = extract();
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(countFiles(out), static_cast<std::size_t>(count));
  EXPECT_EQ(readFile(out + "/d15/f65999"), "65999");
}

TEST_F(ExtractArchiveTest, ExtractsUnderTheWholeLongName) {
  const std::string name300 = std::string(150, 'd') + "/" + std::string(149, 'f');
  std::string name1000;
  for (int i = 0; i < 5; ++i) {
    name1000 += (i ? "/" : "") + std::string(199, static_cast<char>('a' + i));
  }
  name1000 += "/tail";
  ASSERT_EQ(name300.size(), 300u);
  ASSERT_TRUE(writeZip(archive, {fileEntry(name300, "three hundred"), fileEntry(name1000, "long"), fileEntry("next", "n")}));
  ExtractRun run = extract();
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(readFile(out + "/" + name300), "three hundred");
  EXPECT_EQ(readFile(out + "/" + name1000), "long");
  EXPECT_EQ(readFile(out + "/next"), "n");
}

TEST_F(ExtractArchiveTest, ALaterEntryOfOneNameReplacesTheEarlier) {
  ASSERT_TRUE(writeZip(archive, {fileEntry("same", "the first, longer text", 0100600), fileEntry("same", "second", 0100755)}));
  ExtractRun run = extract();
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(readFile(out + "/same"), "second");
  EXPECT_EQ(modeOf(out + "/same"), 0100755u);
}

TEST_F(ExtractArchiveTest, AReadOnlyEarlierEntryOfOneNameFailsTheExtraction) {
  ASSERT_TRUE(writeZip(archive, {fileEntry("same", "first", 0100444), fileEntry("same", "second"), fileEntry("after", "a")}));
  const struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    GTEST_SKIP() << "no user nobody to run without the owner's override";
  }
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
    ASSERT_EQ(chown(out.c_str(), uid, gid), 0);
  }
  ExtractRun run = runExtract(archive, out, 022, [uid, gid] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      return std::string("cannot become user nobody");
    }
    return std::string();
  });
  if (run.skipped) {
    GTEST_SKIP() << run.skipReason;
  }
  EXPECT_NE(run.result, 0);
  EXPECT_EQ(run.out, "error opening same\nerror in entry same: its file cannot be made: Permission denied\n");
  EXPECT_EQ(readFile(out + "/same"), "first");
  EXPECT_FALSE(pathExists(out + "/after"));
}

// minizip takes an end record found at offset 0 for no end record at all, so an archive
// without entries does not open: no payload, reported like a missing one.
TEST_F(ExtractArchiveTest, AnEmptyArchiveWritesNothing) {
  ASSERT_TRUE(writeZip(archive, {}));
  ExtractRun run = extract();
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(listDir(out).empty());
}

// Bytes before an end record that counts no entries let minizip open it: there is then
// nothing to walk, and nothing may be read as an entry.
TEST_F(ExtractArchiveTest, AnArchiveThatOpensWithoutEntriesWritesNothingAndSucceeds) {
  writeFile(archive, std::string("leading bytes") + std::string("PK\5\6", 4) + std::string(18, '\0'));
  ExtractRun run = extract();
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(listDir(out).empty());
}

// Only the archive file itself is opened: a valid archive under another name beside it,
// such as the path with ".zip" appended, which anyone may have put into a shared
// directory, is never looked at.
TEST_F(ExtractArchiveTest, OpensNoOtherNameThanTheArchivePath) {
  ASSERT_TRUE(writeZip(path("pkg.zip"), {fileEntry("planted", "p")}));
  writeFile(path("damaged"), "no archive");
  ASSERT_TRUE(writeZip(path("damaged.zip"), {fileEntry("planted", "p")}));
  for (const std::string& name : {path("pkg"), path("damaged")}) {
    ExtractRun run = runExtract(name, out);
    EXPECT_EQ(run.result, 1) << name;
    EXPECT_EQ(run.out, "") << name;
  }
  EXPECT_TRUE(listDir(out).empty());
}

TEST_F(ExtractArchiveTest, ReportsNoArchiveSilently) {
  writeFile(path("not-a-zip"), "this is no archive");
  writeFile(path("empty-file"), "");
  for (const std::string& name : {path("missing"), path("not-a-zip"), path("empty-file")}) {
    ExtractRun run = runExtract(name, out);
    EXPECT_EQ(run.result, 1) << name;
    EXPECT_EQ(run.out, "") << name;
  }
  EXPECT_TRUE(listDir(out).empty());
}

TEST_F(ExtractArchiveTest, ReportsADirectoryThatCannotBeEntered) {
  ASSERT_TRUE(writeZip(archive, {fileEntry("file", "f")}));
  const std::string missing = path("missing-dir");
  ExtractRun run = runExtract(archive, missing);
  EXPECT_EQ(run.result, EXTRACT_CANNOT_ENTER);
  EXPECT_EQ(run.out, "Error changing into " + missing + ", aborting\n");
  EXPECT_FALSE(pathExists(path("file")));
}

TEST_F(ExtractArchiveTest, AnOutputFileThatCannotBeCreatedFailsTheExtraction) {
  ASSERT_TRUE(writeZip(archive, {fileEntry("taken/", "", 040755), fileEntry("taken", "file over a directory"),
                                 fileEntry("after", "a")}));
  ExtractRun run = extract();
  EXPECT_NE(run.result, 0);
  EXPECT_EQ(run.out, "error opening taken\nerror in entry taken: its file cannot be made: Is a directory\n");
  EXPECT_FALSE(pathExists(out + "/after"));
}

// Each case breaks the entry "bad" of a good archive; the entry before it stays, the one
// after it is not extracted, and the extraction fails with the entry's own message and a
// line that names it. A file complete but for its CRC-32 or its size is removed.
TEST_F(ExtractArchiveTest, AnyDamagedEntryFailsTheExtraction) {
  const std::string text = noiseBytes(1000, 7) + std::string(20000, 'z');
  struct Case {
    const char* what;
    bool deflate;
    std::string password;
    std::function<void(const std::string& zip, const EntryOffsets& at)> damage;
    std::string expectedOut;
    int expectedResult;
    bool badStays = false;  // its file, partly written
  } cases[] = {
      {"bzip2 method", true, "",
       [](const std::string& zip, const EntryOffsets& at) {
         patchFile(zip, at.local + 8, littleEndian16(12));
         patchFile(zip, at.central + 10, littleEndian16(12));
       },
       "error -103 with zipfile in unzOpenCurrentFilePassword\n"
       "error in entry bad: compressed with method 12; the stub unpacks only stored and deflated entries\n",
       UNZ_BADZIPFILE},
      {"unknown method", false, "",
       [](const std::string& zip, const EntryOffsets& at) {
         patchFile(zip, at.local + 8, littleEndian16(99));
         patchFile(zip, at.central + 10, littleEndian16(99));
       },
       "error -103 with zipfile in unzOpenCurrentFilePassword\n"
       "error in entry bad: compressed with method 99; the stub unpacks only stored and deflated entries\n",
       UNZ_BADZIPFILE},
      {"encrypted", true, "secret", [](const std::string&, const EntryOffsets&) {},
       "error -103 with zipfile in unzOpenCurrentFilePassword\nerror in entry bad: encrypted; the stub supplies no password\n",
       UNZ_BADZIPFILE},
      {"damaged local header", true, "",
       [](const std::string& zip, const EntryOffsets& at) { patchFile(zip, at.local, "XX"); },
       "error -103 with zipfile in unzOpenCurrentFilePassword\n"
       "error in entry bad: its data cannot be opened (minizip error -103)\n",
       UNZ_BADZIPFILE},
      {"invalid deflate block", true, "",
       [](const std::string& zip, const EntryOffsets& at) { patchFile(zip, at.data, "\xff"); },
       "error -3 with zipfile in unzReadCurrentFile\nerror in entry bad: reading or inflating fails (error -3)\n",
       Z_DATA_ERROR, true},
      {"stored data changed", false, "",
       [](const std::string& zip, const EntryOffsets& at) { patchFile(zip, at.data + 5, "!"); },
       "error -105 with zipfile in unzCloseCurrentFile\n"
       "error in entry bad: CRC-32 mismatch: its data is damaged; its file is removed\n",
       UNZ_CRCERROR},
      {"recorded size larger than the data", true, "",
       [text](const std::string& zip, const EntryOffsets& at) {
         patchFile(zip, at.local + 22, littleEndian32(text.size() + 100));
         patchFile(zip, at.central + 24, littleEndian32(text.size() + 100));
       },
       "error bad ends after 21000 of 21100 bytes\n"
       "error in entry bad: 21000 bytes inflated, 21100 recorded; its file is removed\n",
       UNZ_BADZIPFILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeScratchTree(out);
    makeDirs(out);
    ZipEntrySpec bad = fileEntry("bad", text);
    bad.deflate = c.deflate;
    bad.password = c.password;
    ASSERT_TRUE(writeZip(archive, {fileEntry("before", "b"), bad, fileEntry("after", "a")}));
    c.damage(archive, findEntry(archive, "bad"));
    ExtractRun run = extract();
    EXPECT_EQ(run.result, c.expectedResult);
    EXPECT_EQ(run.out, c.expectedOut);
    EXPECT_EQ(readFile(out + "/before"), "b");
    EXPECT_EQ(pathExists(out + "/bad"), c.badStays);
    EXPECT_FALSE(pathExists(out + "/after"));
  }
}

TEST_F(ExtractArchiveTest, AFullDiskFailsTheExtraction) {
  ASSERT_TRUE(writeZip(archive, {fileEntry("fits", "small"), fileEntry("big", noiseBytes(4 << 20, 11)),
                                 fileEntry("after", "a")}));
  const std::string small = path("small");
  makeDirs(small);
  const std::string target = small + "/out";
  ExtractRun run = runExtract(archive, target, 022, [small, target] {
    std::string why = mountPrivateTmpfs(small, "size=1m");
    if (why.empty() && mkdir(target.c_str(), 0755) != 0) why = std::string("mkdir: ") + strerror(errno);
    return why;
  });
  if (run.skipped) {
    GTEST_SKIP() << run.skipReason;
  }
  EXPECT_EQ(run.result, UNZ_ERRNO);
  EXPECT_EQ(run.out, "error in writing extracted file\n");
}

// A directory entry whose directory is not there afterwards leaves the payload short of
// it, whether a file stands in the way or the file system has no inode left.
TEST_F(ExtractArchiveTest, ADirectoryEntryThatCannotBeMadeFailsTheExtraction) {
  const std::string small = path("small");
  makeDirs(small);
  const std::string inTmpfs = small + "/out";
  struct Case {
    const char* what;
    std::vector<ZipEntrySpec> entries;
    std::string extractionDir;
    std::function<std::string()> prepare;
    std::string expectedOut;
  } cases[] = {
      {"a file in the way", {fileEntry("a", "file"), fileEntry("a/b/", "", 040755), fileEntry("after", "a")}, out, nullptr,
       "couldn't create directory a/b/\nerror in entry a/b/: its directory cannot be made: Not a directory\n"},
      {"no inode left",
       {fileEntry("fits", "f"), fileEntry("logs/", "", 040755)},  // last: no later entry fails for it
       inTmpfs,
       [small, inTmpfs] {
         // Inodes for the root, the extraction directory and one file.
         std::string why = mountPrivateTmpfs(small, "size=1m,nr_inodes=3");
         if (why.empty() && mkdir(inTmpfs.c_str(), 0755) != 0) why = std::string("mkdir: ") + strerror(errno);
         return why;
       },
       "couldn't create directory logs/\n"
       "error in entry logs/: its directory cannot be made: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeZip(archive, c.entries));
    ExtractRun run = runExtract(archive, c.extractionDir, 022, c.prepare);
    if (run.skipped) {
      GTEST_SKIP() << run.skipReason;
    }
    EXPECT_EQ(run.result, UNZ_ERRNO);
    EXPECT_EQ(run.out, c.expectedOut);
  }
}

// The structure is checked before anything is written: the walk would unpack part of the
// payload, or one run of data many times, as if the archive were whole.
TEST_F(ExtractArchiveTest, ADamagedStructureIsRefusedBeforeAnythingIsWritten) {
  ASSERT_TRUE(writeZip(path("good.zip"), twinEntries(fileEntry("tool", "#!/bin/sh\n", 0100755))));
  const std::string good = readFile(path("good.zip"));
  for (const StructureFault& fault : structureFaults()) {
    SCOPED_TRACE(fault.what);
    writeFile(archive, fault.damage(good));
    ExtractRun run = extract();
    EXPECT_EQ(run.result, UNZ_BADZIPFILE);
    EXPECT_EQ(run.out, "the archive is not intact: " + fault.reason + "\n");
    EXPECT_EQ(listTree(out), std::vector<std::string>{});
  }
}

// The archive with a comment of `size` bytes: the end record's length field says it.
std::string withComment(std::string zip, std::size_t size) {
  zip[zip.size() - 2] = static_cast<char>(size & 0xff);
  zip[zip.size() - 1] = static_cast<char>(size >> 8);
  return zip + std::string(size, 'c');
}

// What careful writers produce passes the structure check: zip64 end records and fields,
// data descriptors of a streamed entry, bytes before the archive with and without offsets
// adjusted to them, the longest comment behind zip64 end records.
TEST_F(ExtractArchiveTest, EveryIntactLayoutPassesTheStructureCheck) {
  if (access("/usr/bin/zip", X_OK) != 0) {
    GTEST_SKIP() << "Info-ZIP zip is not installed";
  }
  const std::string source = path("source");
  makeDirs(source + "/sub");
  writeFile(source + "/tool", "#!/bin/sh\necho tool\n", 0755);
  writeFile(source + "/sub/data", noiseBytes(70000, 5));
  auto infoZip = [&](const std::vector<std::string>& options, const std::vector<std::string>& files,
                     const std::string& input = "") {
    return infoZipBytes(path("made.zip"), source, {{options, files, input}});
  };
  ASSERT_TRUE(writeZip(path("mini.zip"), twinEntries(fileEntry("tool", "#!/bin/sh\n", 0100755))));
  const std::string mini = readFile(path("mini.zip"));
  const std::string prefix = "#!/bin/sh\nexit 0\n" + std::string(3000, '\n');
  std::string adjusted = prefix + infoZip({"-r"}, {"tool", "sub"});
  writeFile(path("adjusted.zip"), adjusted);
  ASSERT_EQ(runProcess("/usr/bin/zip", {"-q", "-A", path("adjusted.zip")}).exitCode, 0);
  // minizip 1.1 compares the 32-bit fields with (unsigned long)-1 before it takes their
  // zip64 values, so only where long has 32 bits (the product) does it read zip64 fields
  // in the central directory; elsewhere such an archive can be checked, not unpacked.
  const bool readsZip64Fields = sizeof(unsigned long) == 4;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> tree;
    bool zip64Fields;
  } cases[] = {
      {"zip64 fields and end records (Info-ZIP -fz)", infoZip({"-fz", "-r"}, {"tool", "sub"}),
       {"sub/", "sub/data", "tool"}, true},
      {"zip64 end records made by hand", withZip64End(mini, 3), {"tool", TWIN_FIRST, TWIN_SECOND}, false},
      {"zip64 end records made by hand, the longest comment", withComment(withZip64End(mini, 3), 0xffff),
       {"tool", TWIN_FIRST, TWIN_SECOND}, false},
      {"a streamed entry with a data descriptor", infoZip({}, {"-"}, noiseBytes(30000, 9)), {"-"}, false},
      {"bytes before, offsets as written", prefix + infoZip({"-r"}, {"tool", "sub"}), {"sub/", "sub/data", "tool"},
       false},
      {"bytes before, offsets adjusted (Info-ZIP -A)", readFile(path("adjusted.zip")), {"sub/", "sub/data", "tool"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeScratchTree(out);
    makeDirs(out);
    writeFile(archive, c.bytes);
    if (c.zip64Fields && !readsZip64Fields) {
      ArchiveDirectory directory;
      std::string reason;
      EXPECT_EQ(checkArchiveFile(archive, directory, reason), 0) << reason;
      EXPECT_EQ(directory.recordCount, c.tree.size());
      continue;
    }
    ExtractRun run = extract();
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(listTree(out), c.tree);
  }
  EXPECT_EQ(readFile(out + "/sub/data"), noiseBytes(70000, 5));
}

// Python's zipfile writes zip64 end records for more than 65,535 entries, with 0xffff
// for the count in the plain end record, and zip64 extra fields for entries opened with
// force_zip64: its archives pass, small or large.
TEST_F(ExtractArchiveTest, ZipfileArchivesWithZip64RecordsPassTheStructureCheck) {
  if (access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP() << "python3 is not installed";
  }
  const char* script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    with z.open('tool', 'w', force_zip64=True) as f:\n"
      "        f.write(b'#!/bin/sh\\necho tool\\n')\n"
      "    for i in range(int(sys.argv[2])):\n"
      "        z.writestr('d/f%d' % i, b'')\n";
  for (int extra : {1, 65536}) {
    SCOPED_TRACE(extra);
    ProcessResult made = runProcess("/usr/bin/python3", {"-c", script, archive, std::to_string(extra)});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string bytes = readFile(archive);
    ASSERT_EQ(bytes.find(std::string("PK\6\6", 4)) != std::string::npos, extra > 65535);
    ArchiveDirectory directory;
    std::string reason;
    EXPECT_EQ(checkArchiveFile(archive, directory, reason), 0) << reason;
    EXPECT_EQ(directory.recordCount, static_cast<std::uint64_t>(extra) + 1);
  }
}

// A name reaches the terminal with its control bytes escaped, whatever the message.
TEST_F(ExtractArchiveTest, NamesInMessagesShowTheirControlBytesEscaped) {
  struct Case {
    std::vector<ZipEntrySpec> entries;
    std::string expectedOut;
  } cases[] = {
      {{fileEntry("../\x1b[2J\x1b]0;owned\x07x", "bad"), fileEntry("after", "a")},
       "skipping ../\\x1b[2J\\x1b]0;owned\\x07x: the path leads outside the extraction directory\n"},
      {{fileEntry("a\rb/", "", 040755), fileEntry("a\rb", "file over a directory")}, "error opening a\\x0db\nerror in entry a\\x0db: its file cannot be made: Is a directory\n"},
      {{fileEntry("plain \xc3\xa9/", "", 040755), fileEntry("plain \xc3\xa9", "x")}, "error opening plain \xc3\xa9\nerror in entry plain \xc3\xa9: its file cannot be made: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedOut);
    removeScratchTree(out);
    makeDirs(out);
    ASSERT_TRUE(writeZip(archive, c.entries));
    ExtractRun run = extract();
    EXPECT_EQ(run.out, c.expectedOut);
  }
}

TEST_F(ExtractArchiveTest, ExtractsWhatInfoZipWrote) {
  if (access("/usr/bin/zip", X_OK) != 0) {
    GTEST_SKIP() << "Info-ZIP zip is not installed";
  }
  const std::string source = path("source");
  makeDirs(source + "/sub/deep");
  writeFile(source + "/tool", "#!/bin/sh\necho tool\n", 0755);
  writeFile(source + "/data.txt", std::string(50000, 'd'), 0640);
  writeFile(source + "/sub/deep/file", noiseBytes(100000, 3), 0600);
  ASSERT_EQ(chmod((source + "/tool").c_str(), 04755), 0);
  ASSERT_EQ(symlink("data.txt", (source + "/link").c_str()), 0);
  const time_t when = utcTime(2019, 8, 1, 6, 7, 8);
  for (const char* name : {"tool", "data.txt", "sub/deep/file"}) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (source + "/" + name).c_str(), times, 0), 0);
  }
  const std::string zone = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";
  ProcessOptions options;
  options.workingDir = source;
  options.environment = {zone};
  ProcessResult zipped = runProcess("/usr/bin/zip", {"-q", "-r", "-y", archive, "."}, options);
  ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
  ExtractRun run = runExtract(archive, out, 022, [] {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    return std::string();
  });
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(listTree(out), (std::vector<std::string>{"data.txt", "link", "sub/", "sub/deep/", "sub/deep/file", "tool"}));
  EXPECT_EQ(modeOf(out + "/tool"), 0100755u);  // without its set-user-ID bit
  EXPECT_EQ(modeOf(out + "/data.txt"), 0100640u);
  EXPECT_EQ(modeOf(out + "/sub/deep/file"), 0100600u);
  EXPECT_EQ(readFile(out + "/sub/deep/file"), readFile(source + "/sub/deep/file"));
  EXPECT_EQ(readFile(out + "/data.txt"), readFile(source + "/data.txt"));
  EXPECT_EQ(statOf(out + "/link").st_mode, static_cast<mode_t>(0100644));
  EXPECT_EQ(readFile(out + "/link"), "data.txt");
  for (const char* name : {"tool", "data.txt", "sub/deep/file"}) {
    EXPECT_EQ(statOf(out + "/" + name).st_mtime, when) << name;
  }
}

}  // namespace
