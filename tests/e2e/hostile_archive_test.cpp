// Archives nobody should trust, packed into a real package and run by the real stub.
// Every case runs with --sfx-extract-dir inside the test's own directory, so the test
// knows the exact directories the run used: nothing may appear outside the extraction
// directory, and a run that finishes leaves nothing but what it was asked to keep.

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/archive_tables.h"
#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

using namespace hostile;

namespace {

class HostileArchiveTest : public ScratchDirTest {
 protected:
  // Runs the package made of `archive` with --sfx-extract-dir work (and the extra
  // arguments); the run's directories are work and work/pkg.
  ProcessResult runPackage(const std::string& archive, const std::vector<std::string>& extra = {}) {
    makeDirs(path("work"));
    writePackage(path("pkg"), archive, REPORT_COMMAND);
    std::vector<std::string> arguments = {"--sfx-extract-dir", path("work")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return runProcess(path("pkg"), arguments, ProcessOptions{scratch, {}, {}, "", ""});
  }

  // Nothing beside the package and the working directory, whatever the entries named.
  void expectNothingOutside() {
    EXPECT_EQ(listDir(scratch), (std::vector<std::string>{"pkg", "work"}));
  }
};

// The line that tells a user what is damaged and what to do: `subject` is "Entry 'NAME'"
// or "The package's archive".
std::string damageHint(const std::string& subject, const std::string& what) {
  return "-I- " + subject + " is damaged: " + what +
         ". The package was damaged or changed after it was made: download it again (--sfx-check tells the same "
         "without running anything)\n";
}
const char WHOLE_ARCHIVE[] = "The package's archive";

// The hint line each row of the damaged table ends with.
std::string damageHintOf(const std::string& row) {
  const std::string noEnd = "it has no end-of-central-directory record";
  const std::string crc = "its bytes do not match the CRC-32 recorded for them";
  const std::string encrypted = "it is encrypted, and a package takes no password";
  const std::vector<std::pair<std::string, std::string>> hints = {
      {"truncated archive", damageHint(WHOLE_ARCHIVE, noEnd)},
      {"archive cut 100 bytes short of its end", damageHint(WHOLE_ARCHIVE, noEnd)},
      {"unsupported compression method",
       damageHint("Entry 'report.sh'",
                  "it is compressed with method 14, which the stub cannot unpack (only stored and deflated entries)")},
      {"central directory understates the size",
       damageHint("Entry 'data.txt'", "its local header does not match its record in the central directory")},
      {"central directory overstates the size of a stored entry",
       damageHint(WHOLE_ARCHIVE, "entry 3 reaches into the central directory or past it")},
      {"stored bytes that fail their CRC-32", damageHint("Entry 'bad'", crc)},
      {"stored bytes that fail their CRC-32 (Info-ZIP zip -0)", damageHint("Entry 'notes.txt'", crc)},
      {"encrypted entry", damageHint("Entry 'bad'", encrypted)},
      {"encrypted entry (Info-ZIP zip -P)", damageHint("Entry 'secret.txt'", encrypted)},
      {"invalid deflate data", damageHint("Entry 'bad'", "its compressed data is damaged and cannot be inflated")},
      {"bytes that are no archive at all", damageHint(WHOLE_ARCHIVE, noEnd)},
      {"empty archive region", damageHint(WHOLE_ARCHIVE, noEnd)},
  };
  for (const auto& hint : hints) {
    if (hint.first == row) {
      return hint.second;
    }
  }
  ADD_FAILURE() << "no hint for the row " << row;
  return "";
}

}  // namespace

// An entry that cannot be unpacked intact: the payload is damaged, so no command runs,
// the run ends with 252 after its clean-up, and nothing of it stays. One line names what
// is damaged and what to do; no hint of a full disk or a noexec /tmp comes with it.
TEST_F(HostileArchiveTest, DamagedArchiveRunsNothingAndLeavesNothing) {
  std::vector<DamagedCase> cases = damagedCases();
  for (DamagedCase& c : cases) {
    c.hint = damageHintOf(c.name);
  }
  // Damaged structures: the payload would be run in part, or unpacked from shared data.
  for (const StructureFault& fault : structureFaults()) {
    cases.push_back({fault.what,
                     [&fault](const std::string& dir) {
                       return fault.damage(zipBytes(dir + "/z.zip", twinEntries(reportPayload()[0])));
                     },
                     "the archive is not intact: " + fault.reason + "\n", {}, damageHint(WHOLE_ARCHIVE, fault.reason)});
  }
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string archive = c.archive(scratch);
    ProcessResult result = runPackage(archive);
    EXPECT_EQ(result.exitCode, 252) << result.out << result.err;
    EXPECT_EQ(result.err, "-E- No valid attachment found\n");
    EXPECT_EQ(result.out, c.out + c.hint);
    EXPECT_FALSE(contains(result.out, "pwd=")) << "the packaged command ran over a damaged payload";
    EXPECT_EQ(listDir(path("work")), std::vector<std::string>{}) << "left behind";
    expectNothingOutside();
    removeScratchTree(path("work"));
    if (!c.leftExtractOnly.empty()) {
      // Extraction only: the partial extraction directory stays for inspection, the
      // archive goes.
      ProcessResult extracted = runPackage(archive, {"--sfx-extract-only"});
      EXPECT_EQ(extracted.exitCode, 252) << extracted.out << extracted.err;
      EXPECT_EQ(extracted.err, "-E- No valid attachment found\n");
      EXPECT_EQ(extracted.out, "Extracting to " + path("work") + "/pkg ..." + c.out + c.hint);
      EXPECT_EQ(listTree(path("work")), c.leftExtractOnly);
      expectNothingOutside();
      removeScratchTree(path("work"));
    }
    (void)unlink(path("pkg").c_str());  // remade by the next case
  }
}

// Names that try to leave the extraction directory are refused, each with a line naming
// it, and so are names holding a backslash, which archivers on other systems write
// between directories; the rest of the payload is unpacked and the command runs.
TEST_F(HostileArchiveTest, UnsafeNamesAreRefusedAndTheRestRuns) {
  const std::string absolute = path("abs-escape");
  const std::vector<std::string> unsafe = unsafeNames(absolute);
  const std::vector<std::string> backslashed = backslashedNames();
  ProcessResult result = runPackage(unsafeNamesArchive(scratch, absolute));

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "pwd=" + path("work/pkg") + "\n")) << result.out;
  EXPECT_TRUE(contains(result.out, "\n./after.txt\n")) << result.out;
  EXPECT_EQ(result.err, "");
  for (const std::string& name : unsafe) {
    EXPECT_TRUE(contains(result.out, "skipping " + name + ": the path leads outside the extraction directory\n"))
        << "no line names the refused entry " << name << "\n" << result.out;
  }
  EXPECT_TRUE(contains(result.out, "skipping ../\\x1b[2J\\x1b[31mescape-6\\x0d: ")) << result.out;
  for (const std::string& name : backslashed) {
    EXPECT_TRUE(
        contains(result.out,
                 "skipping " + name + ": the name holds a backslash, which other systems write between directories\n"))
        << result.out;
    EXPECT_FALSE(contains(result.out, "./" + name + "\n")) << result.out;
  }
  EXPECT_FALSE(contains(result.out, "\x1b")) << result.out;
  EXPECT_FALSE(pathExists(absolute));
  EXPECT_FALSE(pathExists("/tmp/escape-1"));
  EXPECT_EQ(listDir(path("work")), std::vector<std::string>{});
  expectNothingOutside();
}

// Entries that are odd but safe end up as recorded, without set-user-ID bits, and only as
// regular files and directories inside the extraction directory.
TEST_F(HostileArchiveTest, OddButSafeEntriesLandInsideAsRecorded) {
  const std::string longName = longEntryName();
  ASSERT_GE(longName.size(), 300u);
  ProcessResult result = runPackage(oddButSafeArchive(scratch), {"--sfx-extract-only"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;

  const std::string dir = path("work/pkg");
  EXPECT_EQ(modeOf(dir + "/link"), static_cast<mode_t>(0100644)) << "a link entry must be written as a file";
  EXPECT_EQ(readFile(dir + "/link"), "../../outside-target");
  EXPECT_EQ(modeOf(dir + "/setuid-tool"), static_cast<mode_t>(0100755)) << "the set-user-ID bit stayed";
  EXPECT_EQ(readFile(dir + "/same.txt"), "second\n");
  EXPECT_EQ(readFile(dir + "/" + longName), "long\n");
  EXPECT_EQ(modeOf(dir + "/no-mode"), static_cast<mode_t>(0100644));
  EXPECT_FALSE(pathExists(path("outside-target")));
  EXPECT_EQ(listDir(path("work")), std::vector<std::string>{"pkg"}) << "archive.zip stays behind";
  expectNothingOutside();
}

// What Info-ZIP zip stores for a link (-y) and for a file from MS-DOS (-k, no Unix mode)
// becomes a readable file that nobody but its owner may write, under the caller's umask,
// even where that umask takes nothing away: a payload made elsewhere leaves no file others
// could change before its program or anyone else reads it.
TEST_F(HostileArchiveTest, LinksAndEntriesWithoutAModeBecomeFilesOnlyTheOwnerWrites) {
  if (access("/usr/bin/zip", X_OK) != 0) {
    GTEST_SKIP() << "needs Info-ZIP zip (scripts/setup.sh)";
  }
  const std::string zip = infoZipLinkArchive(scratch);
  writePackage(path("pkg"), zip, REPORT_COMMAND);
  for (mode_t mask : {0000, 0022, 0027}) {
    SCOPED_TRACE(mask);
    makeDirs(path("work"));
    char umaskText[8];
    ASSERT_GT(std::snprintf(umaskText, sizeof umaskText, "%03o", static_cast<unsigned>(mask)), 0);
    ProcessResult result =
        runProcess("/bin/sh", {"-c", std::string("umask ") + umaskText + " && exec \"$@\"", "sh", path("pkg"),
                               "--sfx-extract-dir", path("work"), "--sfx-extract-only"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::string dir = path("work/pkg");
    const mode_t unrecorded = static_cast<mode_t>(0100000 | (0644 & ~mask));
    EXPECT_EQ(modeOf(dir + "/lib/libfoo.so"), unrecorded);
    EXPECT_EQ(readFile(dir + "/lib/libfoo.so"), "libfoo.so.1");
    EXPECT_EQ(modeOf(dir + "/lib/libfoo.so.1"), static_cast<mode_t>(0100755));
    EXPECT_EQ(modeOf(dir + "/NOTES.TXT"), unrecorded);
    EXPECT_EQ(readFile(dir + "/NOTES.TXT"), "notes\r\n");
    expectNothingOutside();
    removeScratchTree(path("work"));
  }
}

// The Info-ZIP Unicode path field names the file when it vouches for the name in the
// header by its CRC-32; one that does not is passed over, and that name is used, its
// bytes as they stand.
TEST_F(HostileArchiveTest, AUnicodePathFieldNamesTheFileWhenItsCrcMatches) {
  const auto unicodePath = [](const std::string& header, const std::string& utf8) {
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(header.data()), header.size()));
    return extraField(0x7075, "\x01" + littleEndianBytes(crc, 4) + utf8);
  };
  ZipEntrySpec matching = fileEntry("_15.txt", "fifteen\n");
  matching.centralExtra = unicodePath("_15.txt", "\xe2\x82\xac" "15.txt");
  ZipEntrySpec stale = fileEntry("_16.txt", "sixteen\n");
  stale.centralExtra = unicodePath("renamed.txt", "\xe2\x82\xac" "16.txt");
  ZipEntrySpec raw = fileEntry("caf\xe9.txt", "latin-1\n");  // no field: the bytes stay
  ProcessResult result =
      runPackage(zipBytes(path("z.zip"), reportPayload({matching, stale, raw})), {"--sfx-extract-only"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::string dir = path("work/pkg");
  EXPECT_EQ(readFile(dir + "/\xe2\x82\xac" "15.txt"), "fifteen\n");
  EXPECT_FALSE(pathExists(dir + "/_15.txt"));
  EXPECT_EQ(readFile(dir + "/_16.txt"), "sixteen\n");
  EXPECT_EQ(readFile(dir + "/caf\xe9.txt"), "latin-1\n");
  ProcessResult listed = runProcess(generatorUnderTest(), {"list", path("pkg")});
  EXPECT_NE(listed.out.find("  \xe2\x82\xac" "15.txt\n"), std::string::npos) << listed.out;
}

// Many tiny entries unpack completely. The full million runs when SFX_LONG_TESTS is set.
TEST_F(HostileArchiveTest, ManyTinyEntriesUnpackCompletely) {
  const bool longRun = std::getenv("SFX_LONG_TESTS") != nullptr;
  const int count = longRun ? 1000000 : 20000;
  std::vector<ZipEntrySpec> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ZipEntrySpec entry = fileEntry("d" + std::to_string(i % 100) + "/" + std::to_string(i), "x");
    entry.deflate = false;
    entries.push_back(entry);
  }
  std::string zip = zipBytes(path("z.zip"), entries);
  ProcessResult result = runPackage(zip, {"--sfx-extract-only"});
  ASSERT_EQ(result.exitCode, 0) << result.out.substr(0, 2000) << result.err;
  EXPECT_EQ(listDir(path("work/pkg")).size(), 100u);
  EXPECT_EQ(listDir(path("work/pkg/d99")).size(), static_cast<std::size_t>(count / 100));
  EXPECT_EQ(readFile(path("work/pkg/d7/" + std::to_string(count - 93))), "x");
  if (!longRun) {
    std::cout << "[ NOTE     ] " << count << " entries; SFX_LONG_TESTS=1 runs a million\n";
  }
}

// An entry that inflates a thousandfold fills a small /tmp: the write fails, the run
// ends with 252 and takes everything it made with it.
TEST_F(HostileArchiveTest, ThousandfoldEntryFillingTheDiskFailsCleanly) {
  std::string why = privateTmpUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string zip = zipBytes(path("z.zip"), reportPayload({fileEntry("bomb.bin", std::string(64u << 20, '\0'))}));
  ASSERT_LT(zip.size(), 200u << 10);
  writePackage(path("pkg"), zip, REPORT_COMMAND);
  PrivateTmp tmp;
  tmp.mountOptions = "size=8m";
  PrivateTmpResult run = runInPrivateTmp(path("pkg"), {}, tmp);
  EXPECT_EQ(run.process.exitCode, 252) << run.process.out << run.process.err;
  EXPECT_TRUE(contains(run.process.out, "error in writing extracted file\n")) << run.process.out;
  EXPECT_TRUE(contains(run.process.err, "-E- No valid attachment found\n")) << run.process.err;
  EXPECT_FALSE(contains(run.process.out, "pwd="));
  EXPECT_EQ(run.leftInTmp, std::vector<std::string>{});
}

namespace {


// A memory cgroup (v1) of the test's own with `limit` bytes, which charges the tmpfs pages
// its processes allocate: empty when there is none here, else its directory.
std::string makeMemoryCgroup(std::uint64_t limit) {
  const std::string dir = "/sys/fs/cgroup/memory/sfx-test-" + std::to_string(getpid());
  if (mkdir(dir.c_str(), 0755) != 0) return "";
  writeFile(dir + "/memory.limit_in_bytes", std::to_string(limit));
  if (readFile(dir + "/memory.failcnt") != "0\n") {
    (void)rmdir(dir.c_str());  // unusable: the test skips
    return "";
  }
  return dir;
}

}  // namespace

// A piece index that claims far more than its pieces' bytes could decode to (eight
// pieces of 32 MiB from 69 bytes) allocates no blocks for it: a package of a few hundred
// bytes would otherwise fill /tmp, and with it the memory of a tmpfs, before its data is
// found short. Run in a memory cgroup that charges the tmpfs pages, it never meets the
// bound; the run fails on the damaged entry and leaves nothing.
TEST_F(HostileArchiveTest, PieceIndexClaimingMoreThanItsBytesReservesNothing) {
  std::string why = privateTmpUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  constexpr std::uint64_t PIECE = std::uint64_t{32} << 20;
  constexpr std::uint64_t PIECES = 8;
  const std::string data = noiseBytes(64, 7);
  std::vector<ZipEntrySpec> entries = reportPayload();
  entries.insert(entries.begin(), fileEntry("claimed.bin", data));
  const std::string plain = zipBytes(path("z.zip"), entries);
  const std::uint64_t compressed = static_cast<unsigned char>(plain[18]) | static_cast<unsigned char>(plain[19]) << 8;
  ASSERT_GE(compressed, 2 * PIECES);
  std::string index = std::string(1, '\1') + littleEndianBytes(compressed, 8) + littleEndianBytes(PIECES * PIECE, 8);
  for (std::uint64_t i = 0; i < PIECES; ++i) index += littleEndianBytes(i * 2, 8) + littleEndianBytes(i * PIECE, 8);
  entries[0].centralExtra = extraField(0x7066, index);
  std::string zip = zipBytes(path("z.zip"), entries);
  // The claimed size in the local header and in the central record alike.
  zip.replace(22, 4, littleEndianBytes(PIECES * PIECE, 4));
  const std::size_t central = zip.find("PK\1\2");
  ASSERT_NE(central, std::string::npos);
  zip.replace(central + 24, 4, littleEndianBytes(PIECES * PIECE, 4));
  writePackage(path("pkg"), zip, REPORT_COMMAND);
  const std::string cgroup = makeMemoryCgroup(std::uint64_t{128} << 20);
  if (cgroup.empty()) GTEST_SKIP() << "no memory cgroup of our own (cgroup v1 memory) here";
  PrivateTmp tmp;
  tmp.mountOptions = "size=512m";  // the bound on the disk, as the cgroup is on memory
  tmp.run = "echo $$ > " + cgroup + "/cgroup.procs && /tmp/in/pkg \"$@\"";
  PrivateTmpResult run = runInPrivateTmp(path("pkg"), {}, tmp);
  const std::string failures = readFile(cgroup + "/memory.failcnt");
  EXPECT_EQ(rmdir(cgroup.c_str()), 0) << "a process outlived the run in " << cgroup;
  EXPECT_EQ(failures, "0\n") << "the run met its memory bound";
  EXPECT_EQ(run.process.exitCode, 252) << run.process.out << run.process.err;
  EXPECT_TRUE(contains(run.process.err, "-E- No valid attachment found\n")) << run.process.err;
  EXPECT_FALSE(contains(run.process.out, "pwd="));
  EXPECT_EQ(run.leftInTmp, std::vector<std::string>{});
}
