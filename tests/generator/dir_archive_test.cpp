// The archive built from a payload directory, read back with minizip's unzip and with
// Info-ZIP's unzip: names, order, directory entries, modes, times, links, the
// certificate bundle, zip64 counts and byte-identical rebuilds.

#include "generator/dir_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "generator/generator_test_util.h"
#include "support/scratch_dir.h"

namespace {

// Builds small payload trees in a scratch directory, archives each through
// writeDirectoryArchiveFile, and compares what minizip reads back with hand-written values. Where
// unzip is installed, two of the tests also have it check the finished archive. The time zone is
// process-wide state: the fixture sets it before each test, and the test of times changes it
// halfway, so local-time expectations must come before that change. The SOURCE_DATE_EPOCH cases at
// the end need no directory and work on the environment alone.
class DirArchiveTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // File times are recorded as local time; pin the zone so the expected fields hold.
    (void)setenv("TZ", "UTC", 1);
    // The C library may keep using the old zone until it is told to read TZ again.
    tzset();
  }

  // EXPECT, since ASSERT cannot be used in a function that returns a value. An archive that cannot
  // be opened gives an empty vector, so callers assert the names or the count before they index.
  std::vector<ReadEntry> build(const DirArchiveOptions& options, const std::string& name = "a.zip") {
    std::string archive = path(name);
    EXPECT_EQ(writeDirectoryArchiveFile(options, archive), 0);
    return readZipEntries(archive);
  }

  static void setTime(const std::string& file, std::time_t when) {
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime(file.c_str(), &times), 0);
  }
};

TEST_F(DirArchiveTest, NamesModesDirectoriesLinksAndBundle) {
  std::string root = path("payload");
  makeDirs(root + "/bin");
  makeDirs(root + "/data/empty");
  writeFile(root + "/bin/tool", "#!/bin/sh\necho hi\n", 0755);
  writeFile(root + "/bin/setuid", "x", 0755);
  ASSERT_EQ(chmod((root + "/bin/setuid").c_str(), 04755), 0);
  writeFile(root + "/data/blob", std::string(100000, 'b'), 0644);
  writeFile(root + "/data/zero", "z", 0644);
  // Mode 0 leaves only the file type, so this entry is expected as 0100000, with its data still
  // stored.
  ASSERT_EQ(chmod((root + "/data/zero").c_str(), 0), 0);
  writeFile(root + "/B-upper", "upper sorts first", 0600);
  ASSERT_EQ(chmod((root + "/data").c_str(), 0700), 0);
  ASSERT_EQ(symlink("bin/tool", (root + "/run").c_str()), 0);
  writeFile(path("bundle.pem"), "-----BEGIN CERTIFICATE-----\n", 0640);

  DirArchiveOptions options;
  options.payloadDir = root;
  options.caBundle = path("bundle.pem");
  std::vector<ReadEntry> entries = build(options);

  // Byte order of the full names: 'B' (0x42) precedes 'b' (0x62), and a directory precedes what it
  // holds. The bundle is sorted in among the payload's entries, not appended.
  std::vector<std::string> expectedNames = {"B-upper", "bin/",      "bin/setuid",  "bin/tool",  "ca-bundle.crt",
                                            "data/",   "data/blob", "data/empty/", "data/zero", "run"};
  ASSERT_EQ(entryNames(entries), expectedNames);
  // Matched to expectedNames by index. The modes carry the file type as well: 0100000 for a
  // regular file, 040000 for a directory, so set-uid 04755 becomes 0104755.
  struct Expected {
    std::uint32_t mode;
    std::string data;
  } expected[] = {
      {0100600, "upper sorts first"},
      {040755, ""},
      {0104755, "x"},
      {0100755, "#!/bin/sh\necho hi\n"},
      {0100640, "-----BEGIN CERTIFICATE-----\n"},
      {040700, ""},
      {0100644, std::string(100000, 'b')},
      {040755, ""},
      {0100000, "z"},
      {0100755, "#!/bin/sh\necho hi\n"},  // the link, stored as the file it points to
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    bool directory = entries[i].name.back() == '/';
    // The upper 16 bits hold the Unix mode; 0x10 in the low byte is the MS-DOS directory flag.
    EXPECT_EQ(entries[i].externalAttributes >> 16, expected[i].mode);
    EXPECT_EQ(entries[i].externalAttributes & 0x10u, directory ? 0x10u : 0u);
    EXPECT_EQ(entries[i].versionMadeBy >> 8, 3u) << "made on Unix";
    // Deflated where that shrinks the entry, stored otherwise.
    if (directory || entries[i].method == 0) {
      EXPECT_EQ(entries[i].method, 0u);
      EXPECT_EQ(entries[i].compressedSize, expected[i].data.size());
    } else {
      EXPECT_EQ(entries[i].method, 8u);
      EXPECT_LT(entries[i].compressedSize, expected[i].data.size());
    }
    EXPECT_EQ(entries[i].data, expected[i].data);
    // minizip reports a CRC mismatch only on closing an entry whose data was read to the end.
    EXPECT_EQ(entries[i].closeResult, UNZ_OK);
  }
  // The loop accepts either method for a file, so these two pin the choice. Deflating one byte
  // takes at least 3 + 8 + 7 = 18 bits, three bytes, against one stored.
  EXPECT_EQ(entries[6].method, 8u) << "data/blob shrinks";
  EXPECT_EQ(entries[2].method, 0u) << "a single byte does not";

  if (access("/usr/bin/unzip", X_OK) != 0) {
    GTEST_SKIP() << "Info-ZIP unzip is not installed (scripts/setup.sh)";
  }
  ProcessResult tested = runProcess("/usr/bin/unzip", {"-tq", path("a.zip")});
  EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
}

TEST_F(DirArchiveTest, TimesFromTheFilesOrFromSourceDateEpoch) {
  std::string root = path("payload");
  makeDirs(root);
  writeFile(root + "/f", "f");
  // An even second, because the ZIP format's DOS time counts in steps of two.
  setTime(root + "/f", 1623760210);  // 2021-06-15 12:30:10 UTC
  writeFile(root + "/old", "o");
  setTime(root + "/old", 0);  // before 1980: the earliest date the format holds

  DirArchiveOptions options;
  options.payloadDir = root;
  std::vector<ReadEntry> entries = build(options);
  ASSERT_EQ(entries.size(), 2u);
  const tm_unz& date = entries[0].date;
  EXPECT_EQ(date.tm_year, 2021u);
  // Months count from 0, so 5 is June.
  EXPECT_EQ(date.tm_mon, 5u);
  EXPECT_EQ(date.tm_mday, 15u);
  EXPECT_EQ(date.tm_hour, 12u);
  EXPECT_EQ(date.tm_min, 30u);
  EXPECT_EQ(date.tm_sec, 10u);
  EXPECT_EQ(entries[1].date.tm_year, 1980u);
  EXPECT_EQ(entries[1].date.tm_mon, 0u);
  EXPECT_EQ(entries[1].date.tm_mday, 1u);

  // A fixed time is UTC whatever the zone of the building machine.
  (void)setenv("TZ", "America/New_York", 1);
  // New York is five hours behind UTC on the fixed date: a conversion to local time would give
  // hour 17, not 22.
  tzset();
  options.fixedTimeGiven = true;
  options.fixedTime = 1700000000;  // 2023-11-14 22:13:20 UTC
  entries = build(options, "b.zip");
  ASSERT_EQ(entries.size(), 2u);
  // Both entries, the one from before 1980 included, take the fixed time instead of their own.
  for (const ReadEntry& entry : entries) {
    EXPECT_EQ(entry.date.tm_year, 2023u);
    EXPECT_EQ(entry.date.tm_mon, 10u);
    EXPECT_EQ(entry.date.tm_mday, 14u);
    EXPECT_EQ(entry.date.tm_hour, 22u);
    EXPECT_EQ(entry.date.tm_min, 13u);
    EXPECT_EQ(entry.date.tm_sec, 20u);
  }
}

TEST_F(DirArchiveTest, SameTreeMadeDifferentlyGivesTheSameBytes) {
  // Two copies of one tree, created in opposite orders at different times.
  const char* names[] = {"z", "a", "m/x", "m/b", "c"};
  makeDirs(path("one/m"));
  makeDirs(path("two/m"));
  for (const char* name : names) {
    writeFile(path(std::string("one/") + name), std::string("data of ") + name, 0644);
  }
  // Backwards through the names, so the file system may list this copy in another order; the times
  // differ too, from 1000000004 down to 1000000000.
  for (int i = 4; i >= 0; --i) {
    writeFile(path(std::string("two/") + names[i]), std::string("data of ") + names[i], 0644);
    setTime(path(std::string("two/") + names[i]), 1000000000 + i);
  }
  DirArchiveOptions options;
  options.fixedTimeGiven = true;
  options.fixedTime = 1600000000;
  options.payloadDir = path("one");
  ASSERT_EQ(writeDirectoryArchiveFile(options, path("one.zip")), 0);
  options.payloadDir = path("two");
  ASSERT_EQ(writeDirectoryArchiveFile(options, path("two.zip")), 0);
  EXPECT_EQ(readFile(path("one.zip")), readFile(path("two.zip")));
}

TEST_F(DirArchiveTest, MoreEntriesThanTheClassicCountHolds) {
  std::string root = path("many");
  makeDirs(root);
  // The classic end record counts entries in 16 bits, at most 65535; cut to that width, 70000
  // would read as 4464.
  const int count = 70000;
  for (int i = 0; i < count; ++i) {
    std::string file = root + "/" + std::to_string(i);
    FILE* handle = std::fopen(file.c_str(), "w");
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(std::fclose(handle), 0);
  }
  DirArchiveOptions options;
  options.payloadDir = root;
  ASSERT_EQ(writeDirectoryArchiveFile(options, path("many.zip")), 0);
  unzFile archive = unzOpen64(path("many.zip").c_str());
  ASSERT_NE(archive, nullptr);
  unz_global_info64 global;
  ASSERT_EQ(unzGetGlobalInfo64(archive, &global), UNZ_OK);
  EXPECT_EQ(global.number_entry, static_cast<ZPOS64_T>(count));
  (void)unzClose(archive);
  if (access("/usr/bin/unzip", X_OK) != 0) {
    GTEST_SKIP() << "Info-ZIP unzip is not installed (scripts/setup.sh)";
  }
  ProcessResult tested = runProcess("/usr/bin/unzip", {"-tq", path("many.zip")});
  EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
}

TEST(SourceDateEpoch, ReadFromTheEnvironment) {
  // "0" is a valid time, told from an unset variable only by `given`. The refused values cover a
  // sign, trailing text, a leading space that strtol would skip, and a number too large for 64
  // bits.
  struct Case {
    const char* value;
    int result;
    bool given;
    std::time_t time;
  } cases[] = {
      {nullptr, 0, false, 0}, {"", 0, false, 0},     {"0", 0, true, 0},     {"1700000000", 0, true, 1700000000},
      {"-5", -1, false, 0},   {"12x", -1, false, 0}, {" 12", -1, false, 0}, {"99999999999999999999999", -1, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    if (c.value == nullptr) {
      (void)unsetenv("SOURCE_DATE_EPOCH");
    } else {
      (void)setenv("SOURCE_DATE_EPOCH", c.value, 1);
    }
    // Fresh for each case, so a refused value must leave the defaults in place and nothing carries
    // over from the case before.
    DirArchiveOptions options;
    EXPECT_EQ(readSourceDateEpoch(options), c.result);
    EXPECT_EQ(options.fixedTimeGiven, c.given);
    EXPECT_EQ(options.fixedTime, c.time);
  }
  (void)unsetenv("SOURCE_DATE_EPOCH");
}

}  // namespace
