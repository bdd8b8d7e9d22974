// Archives nobody should trust, packed into a real package and run by the real stub.
// Every case runs with --sfx-extract-dir inside the test's own directory, so the test
// knows the exact directories the run used: nothing may appear outside the extraction
// directory, and a run that finishes leaves nothing but what it was asked to keep.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// Sets the 16-bit little-endian field at `offset` of every record with `signature`.
void patchRecords(std::string& zip, const std::string& signature, std::size_t offset, std::uint16_t value) {
  for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
    zip[at + offset] = static_cast<char>(value & 0xff);
    zip[at + offset + 1] = static_cast<char>(value >> 8);
  }
}
const std::string LOCAL_HEADER("PK\x03\x04", 4);
const std::string CENTRAL_HEADER("PK\x01\x02", 4);

class HostileArchiveTest : public ScratchDirTest {
 public:
  std::string in(const std::string& relative) const { return path(relative); }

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

struct DamagedCase {
  const char* name;
  std::function<std::string(HostileArchiveTest&)> archive;
  std::string out;  // the whole of standard output: the entry's own message, if any
  // What an extraction-only run leaves in the extraction directory, partly filled, for
  // the rows whose damage lies in an entry; such a run is not made when empty.
  std::vector<std::string> leftExtractOnly;
  std::string hint;  // the line after the messages: what is damaged, and what to do
};

// The line that tells a user what is damaged and what to do: `subject` is "Entry 'NAME'"
// or "The package's archive".
std::string damageHint(const std::string& subject, const std::string& what) {
  return "-I- " + subject + " is damaged: " + what +
         ". The package was damaged or changed after it was made: download it again (--sfx-check tells the same "
         "without running anything)\n";
}
const char WHOLE_ARCHIVE[] = "The package's archive";

// The bytes of the entry `name` begin at the end of its local header.
std::size_t entryData(const std::string& zip, const std::string& name) {
  auto field16 = [&zip](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  for (std::size_t at = zip.find(LOCAL_HEADER); at != std::string::npos; at = zip.find(LOCAL_HEADER, at + 1)) {
    const std::size_t nameLength = field16(at + 26), extraLength = field16(at + 28);
    if (nameLength == name.size() && zip.compare(at + 30, nameLength, name) == 0) {
      return at + 30 + nameLength + extraLength;
    }
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

// The payload with an entry "bad" of 5003 bytes made as `shape` says, then "after".
std::string payloadWithBad(HostileArchiveTest& t, const std::function<void(ZipEntrySpec&)>& shape) {
  ZipEntrySpec bad = fileEntry("bad", std::string(5000, 'b') + "end");
  shape(bad);
  return zipBytes(t.in("z.zip"), reportPayload({bad, fileEntry("after", "")}));
}

// An archive made by Info-ZIP zip in a directory holding a report script and `name`.
std::string infoZipPayload(HostileArchiveTest& t, const std::string& name, const std::string& bytes,
                           const std::vector<InfoZipRun>& runs) {
  makeDirs(t.in("src"));
  writeFile(t.in("src/report.sh"), "#!/bin/sh\necho \"pwd=$(pwd)\"\n", 0755);
  writeFile(t.in("src/" + name), bytes);
  std::string zip = infoZipBytes(t.in("z.zip"), t.in("src"), runs);
  removeScratchTree(t.in("src"));
  (void)unlink(t.in("z.zip").c_str());  // by-product
  return zip;
}

}  // namespace

// An entry that cannot be unpacked intact: the payload is damaged, so no command runs,
// the run ends with 252 after its clean-up, and nothing of it stays. One line names what
// is damaged and what to do; no hint of a full disk or a noexec /tmp comes with it.
TEST_F(HostileArchiveTest, DamagedArchiveRunsNothingAndLeavesNothing) {
  const std::vector<std::string> leftWithBad = {"pkg/", "pkg/bad", "pkg/ca-bundle.crt", "pkg/report.sh"};
  std::vector<DamagedCase> cases = {
      {"truncated archive",
       [](HostileArchiveTest& t) {
         std::string zip = zipBytes(t.in("z.zip"), reportPayload({fileEntry("data.bin", std::string(5000, 'd'))}));
         return zip.substr(0, zip.size() / 2);
       },
       "", {}, damageHint(WHOLE_ARCHIVE, "it has no end-of-central-directory record")},
      {"archive cut 100 bytes short of its end",
       [](HostileArchiveTest& t) {
         std::string zip = zipBytes(t.in("z.zip"), reportPayload({fileEntry("data.bin", std::string(1u << 20, 'd'))}));
         return zip.substr(0, zip.size() - 100);
       },
       "", {}, damageHint(WHOLE_ARCHIVE, "it has no end-of-central-directory record")},
      {"unsupported compression method",
       [](HostileArchiveTest& t) {
         std::string zip = zipBytes(t.in("z.zip"), reportPayload());
         patchRecords(zip, LOCAL_HEADER, 8, 14);
         patchRecords(zip, CENTRAL_HEADER, 10, 14);
         return zip;
       },
       "error -103 with zipfile in unzOpenCurrentFilePassword\n", {},
       damageHint("Entry 'report.sh'",
                  "it is compressed with method 14, which the stub cannot unpack (only stored and deflated entries)")},
      {"central directory understates the size",
       [](HostileArchiveTest& t) {
         std::vector<ZipEntrySpec> entries = reportPayload({fileEntry("data.txt", std::string(20000, 'x'))});
         std::string zip = zipBytes(t.in("z.zip"), entries);
         std::size_t central = zip.rfind(CENTRAL_HEADER);  // data.txt is the last entry
         zip[central + 24] = 0x10;                          // 20000 -> 10000 + its low byte
         zip[central + 25] = 0x27;
         return zip;
       },
       "error -103 with zipfile in unzOpenCurrentFilePassword\n", {},
       damageHint("Entry 'data.txt'", "its local header does not match its record in the central directory")},
      {"central directory overstates the size of a stored entry",
       [](HostileArchiveTest& t) {
         ZipEntrySpec stored = fileEntry("data.txt", std::string(3000, 'x'));
         stored.deflate = false;
         std::string zip = zipBytes(t.in("z.zip"), reportPayload({stored}));
         std::size_t central = zip.rfind(CENTRAL_HEADER);
         zip[central + 21] = static_cast<char>(zip[central + 21] + 1);  // compressed size + 256
         zip[central + 25] = static_cast<char>(zip[central + 25] + 1);  // uncompressed size + 256
         return zip;
       },
       "the archive is not intact: entry 3 reaches into the central directory or past it\n", {},
       damageHint(WHOLE_ARCHIVE, "entry 3 reaches into the central directory or past it")},
      {"stored bytes that fail their CRC-32",
       [](HostileArchiveTest& t) {
         std::string zip = payloadWithBad(t, [](ZipEntrySpec& bad) { bad.deflate = false; });
         zip[entryData(zip, "bad") + 3] = '#';
         return zip;
       },
       "error -105 with zipfile in unzCloseCurrentFile\n", leftWithBad, damageHint("Entry 'bad'", "its bytes do not match the CRC-32 recorded for them")},
      {"stored bytes that fail their CRC-32 (Info-ZIP zip -0)",
       [](HostileArchiveTest& t) {
         std::string zip = infoZipPayload(t, "notes.txt", "firmware notes\n", {{{"-0", "-X"}, {"report.sh", "notes.txt"}, ""}});
         zip[entryData(zip, "notes.txt")] ^= 0x20;
         return zip;
       },
       "error -105 with zipfile in unzCloseCurrentFile\n", {}, damageHint("Entry 'notes.txt'", "its bytes do not match the CRC-32 recorded for them")},
      {"encrypted entry",
       [](HostileArchiveTest& t) { return payloadWithBad(t, [](ZipEntrySpec& bad) { bad.password = "secret"; }); },
       "error -103 with zipfile in unzOpenCurrentFilePassword\n", {"pkg/", "pkg/ca-bundle.crt", "pkg/report.sh"},
       damageHint("Entry 'bad'", "it is encrypted, and a package takes no password")},
      {"encrypted entry (Info-ZIP zip -P)",
       [](HostileArchiveTest& t) {
         return infoZipPayload(t, "secret.txt", "the payload\n",
                               {{{}, {"report.sh"}, ""}, {{"-P", "secret"}, {"secret.txt"}, ""}});
       },
       "error -103 with zipfile in unzOpenCurrentFilePassword\n", {}, damageHint("Entry 'secret.txt'", "it is encrypted, and a package takes no password")},
      {"invalid deflate data",
       [](HostileArchiveTest& t) {
         std::string zip = payloadWithBad(t, [](ZipEntrySpec&) {});
         zip[entryData(zip, "bad")] = '\xff';
         return zip;
       },
       "error -3 with zipfile in unzReadCurrentFile\n", leftWithBad,
       damageHint("Entry 'bad'", "its compressed data is damaged and cannot be inflated")},
      {"bytes that are no archive at all", [](HostileArchiveTest&) { return std::string(4096, 'P'); }, "", {},
       damageHint(WHOLE_ARCHIVE, "it has no end-of-central-directory record")},
      {"empty archive region", [](HostileArchiveTest&) { return std::string(); }, "", {}, damageHint(WHOLE_ARCHIVE, "it has no end-of-central-directory record")},
  };
  // Damaged structures: the payload would be run in part, or unpacked from shared data.
  for (const StructureFault& fault : structureFaults()) {
    cases.push_back({fault.what,
                     [&fault](HostileArchiveTest& t) {
                       return fault.damage(zipBytes(t.in("z.zip"), twinEntries(reportPayload()[0])));
                     },
                     "the archive is not intact: " + fault.reason + "\n", {}, damageHint(WHOLE_ARCHIVE, fault.reason)});
  }
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string archive = c.archive(*this);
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
  const std::vector<std::string> unsafe = {
      "../escape-1", "a/../../escape-2", "..\\escape-3", "a\\..\\..\\escape-4", "/" + absolute.substr(1),
      "\\abs-escape-5", "..",
  };
  std::vector<ZipEntrySpec> more;
  for (const std::string& name : unsafe) more.push_back(fileEntry(name, "escaped\n"));
  // A name that would repaint the user's terminal reaches it escaped.
  more.push_back(fileEntry("../\x1b[2J\x1b[31mescape-6\r", "escaped\n"));
  const std::vector<std::string> backslashed = {"test\\Hello.txt", "Hel\\lo.txt", "dir\\"};
  for (const std::string& name : backslashed) more.push_back(fileEntry(name, ""));
  more.push_back(fileEntry("after.txt", "still unpacked\n"));
  ProcessResult result = runPackage(zipBytes(path("z.zip"), reportPayload(more)));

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
  std::string longName;
  while (longName.size() < 290) longName += "directory/";
  longName += "file-at-300.txt";
  ASSERT_GE(longName.size(), 300u);
  std::vector<ZipEntrySpec> more = {
      fileEntry("link", "../../outside-target", 0120777),
      fileEntry("setuid-tool", "#!/bin/sh\n", 0104755),
      fileEntry("same.txt", "first\n"),
      fileEntry("same.txt", "second\n"),
      fileEntry(longName, "long\n"),
      fileEntry("no-mode", "bare\n", 0),
  };
  ProcessResult result = runPackage(zipBytes(path("z.zip"), reportPayload(more)), {"--sfx-extract-only"});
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
  makeDirs(path("src/lib"));
  writeFile(path("src/report.sh"), "#!/bin/sh\necho \"pwd=$(pwd)\"\n", 0755);
  writeFile(path("src/lib/libfoo.so.1"), "ELF", 0755);
  ASSERT_EQ(symlink("libfoo.so.1", path("src/lib/libfoo.so").c_str()), 0);
  writeFile(path("src/notes.txt"), "notes\r\n", 0600);
  const std::string zip =
      infoZipBytes(path("z.zip"), path("src"),
                   {{{"-y"}, {"report.sh", "lib/libfoo.so.1", "lib/libfoo.so"}, ""}, {{"-k"}, {"notes.txt"}, ""}});
  removeScratchTree(path("src"));
  (void)unlink(path("z.zip").c_str());  // by-product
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
