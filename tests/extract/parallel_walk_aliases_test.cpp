// More archives for the walk on threads against the plain walk: names that reach one
// path through several spellings, duplicates in numbers, failing entries deep in
// directories that they made themselves or with later entries filling directories made
// under other spellings, a small entry declaring a huge size, names cut at a NUL byte,
// and unusual mode bits.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "extract/extract_archive.h"
#include "extract/extract_harness.h"
#include "extract/walk_comparison.h"
#include "launcher/run_policy.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

namespace {

std::vector<ZipEntrySpec> filler(const std::string& prefix, int count) {
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back(fileEntry(prefix + "f" + std::to_string(i), textOf(200 + 300 * static_cast<std::size_t>(i), i)));
  }
  return entries;
}

// Every occurrence of `from` in the file becomes `to` (of the same length).
void replaceBytes(const std::string& zip, const std::string& from, const std::string& to) {
  std::string bytes = readFile(zip);
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
  }
  writeFile(zip, bytes);
}

struct AliasCase {
  const char* what;
  std::vector<ZipEntrySpec> entries;
  std::function<void(const std::string& zip)> damage;
};

std::string deepName(int levels) {
  std::string name;
  for (int i = 0; i < levels; ++i) {
    name += "a/";
  }
  return name;
}

std::vector<AliasCase> aliasCases() {
  std::vector<AliasCase> cases;
  cases.push_back({"dot and empty components, a file then a directory of its name",
                   concat({filler("", 8), {fileEntry("x/.", "dot\n"), fileEntry("d/./f", "one\n")}, filler("m/", 8),
                           {fileEntry("d//f", "two\n"), fileEntry("d/f/", "", 040755), fileEntry("./d/f/g", "three\n")},
                           filler("n/", 8)}),
                   nullptr});
  cases.push_back({"backslashes in directory entries and files",
                   concat({{fileEntry("b\\", "", 040755), fileEntry("b\\f", "bs\n")}, filler("", 8),
                           {fileEntry("b", "plain\n"), fileEntry("b/g", "through\n"), fileEntry("c\\d\\", "", 040755)},
                           filler("k/", 8), {fileEntry("c", "file c\n")}}),
                   nullptr});
  // Whether the walk makes "t/x" for "t/x\\y" depends on whether "t" is there yet: the
  // plain walk makes "t" first, from its directory entry.
  cases.push_back({"a file with a backslash in its name right after its directory's entry", [] {
                     std::vector<ZipEntrySpec> entries;
                     for (int i = 0; i < 60; ++i) {
                       const std::string dir = "t" + std::to_string(i);
                       entries.push_back(fileEntry(dir + "/", "", 040755));
                       entries.push_back(fileEntry(dir + "/x..\\y", "bs\n"));
                     }
                     return entries;
                   }(),
                   nullptr});
  cases.push_back({"a hundred copies of one name, modes and sizes changing", [] {
                     std::vector<ZipEntrySpec> entries;
                     for (int i = 0; i < 100; ++i) {
                       entries.push_back(fileEntry(i % 2 == 0 ? "dup" : "./dup", textOf(100 + 37 * i, i),
                                                   0100400 + static_cast<std::uint32_t>(i % 4) * 0100));
                       entries.push_back(fileEntry("other" + std::to_string(i), textOf(50, i)));
                     }
                     return entries;
                   }(),
                   nullptr});
  cases.push_back({"a failing entry three hundred levels deep, in directories it made",
                   concat({filler("", 8), {storedEntry(deepName(300) + "bad", textOf(900, 3))}, filler("late/", 30),
                           {fileEntry(deepName(299) + "later", "after the failure\n")}}),
                   [](const std::string& zip) { replaceBytes(zip, textOf(900, 3).substr(0, 40),
                                                             "X" + textOf(900, 3).substr(1, 39)); }});
  // The directory "p/x" is made under a spelling longer than that of "p/x/y" inside it:
  // undone by the length of their names, the outer one would go first and stay.
  cases.push_back({"after a failure, a directory made under a long spelling holds one made under a short one",
                   concat({filler("", 8), {storedEntry("bad", textOf(900, 5)), fileEntry("p/./././x/f", "long\n")},
                           filler("late/", 10), {fileEntry("p/x/y/g", "short\n"), fileEntry("p//x/y/./z/h", "deep\n")},
                           filler("later/", 10)}),
                   [](const std::string& zip) { replaceBytes(zip, textOf(900, 5).substr(0, 40),
                                                             "X" + textOf(900, 5).substr(1, 39)); }});
  cases.push_back({"a small deflated entry that declares a gigabyte",
                   concat({filler("", 8), {fileEntry("liar", textOf(20000, 6))}, filler("late/", 8)}),
                   [](const std::string& zip) {
                     const EntryOffsets at = findEntry(zip, "liar");
                     patchFile(zip, at.local + 22, littleEndian32(1ul << 30));
                     patchFile(zip, at.central + 24, littleEndian32(1ul << 30));
                   }});
  cases.push_back({"names cut at a NUL byte, one of them the name of an earlier file",
                   concat({{fileEntry("cut", "first\n")}, filler("", 8), {fileEntry("cutQtail", "second\n")},
                           {fileEntry("cutQ/inside", "third\n")}, filler("z/", 8)}),
                   [](const std::string& zip) { replaceBytes(zip, "cutQ", std::string("cut\0", 4)); }});
  cases.push_back({"set-user-ID, sticky, no permission bits, and MS-DOS hosts", [] {
                     std::vector<ZipEntrySpec> entries = filler("", 6);
                     entries.push_back(fileEntry("suid", "s\n", 0104755));
                     entries.push_back(fileEntry("sticky", "t\n", 0101644));
                     entries.push_back(fileEntry("none", "n\n", 0100000));
                     ZipEntrySpec dos = fileEntry("dos.txt", "from dos\n");
                     dos.unixHost = false;
                     entries.push_back(dos);
                     ZipEntrySpec dosDir = fileEntry("dosdir/", "", 040755);
                     dosDir.unixHost = false;
                     entries.push_back(dosDir);
                     return concat({entries, filler("w/", 6)});
                   }(),
                   nullptr});
  return cases;
}

// No file of these archives comes near this size: a way that allocates what an entry
// declares rather than what its data holds is stopped by SIGXFSZ.
constexpr rlim_t FILE_SIZE_LIMIT = 4u << 20;

std::string limitFileSize() {
  const struct rlimit fileSize = {FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
  const struct rlimit noCore = {0, 0};
  if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0) {
    return std::string("setrlimit: ") + strerror(errno);
  }
  return "";
}

class ParallelWalkAliasTest : public ScratchDirTest {};

TEST_F(ParallelWalkAliasTest, EveryWayGivesThePlainWalksResult) {
  WalkSettings plain;
  plain.run = decideRunSettings();  // the stub's policy where none is forced
  plain.threads = 1;
  plain.minizipOnly = true;
  std::vector<std::pair<const char*, WalkSettings>> ways;
  WalkSettings direct;
  direct.run = decideRunSettings();  // the stub's policy where none is forced
  direct.threads = 1;
  ways.emplace_back("one thread, direct data", direct);
  for (unsigned threads : {2u, 8u}) {
    WalkSettings parallel;
    parallel.run = decideRunSettings();  // the stub's policy where none is forced
    parallel.threads = threads;
    ways.emplace_back(threads == 2 ? "2 threads" : "8 threads", parallel);
  }
  int index = 0;
  for (const AliasCase& aliasCase : aliasCases()) {
    SCOPED_TRACE(aliasCase.what);
    const std::string zip = path("case" + std::to_string(index) + ".zip");
    ++index;
    ASSERT_TRUE(writeZip(zip, aliasCase.entries));
    if (aliasCase.damage) {
      aliasCase.damage(zip);
    }
    const std::string expectedDir = path("expected");
    removeScratchTree(expectedDir);
    makeDirs(expectedDir);
    const ExtractRun expected = runExtract(zip, expectedDir, 022, limitFileSize, plain);
    ASSERT_FALSE(expected.skipped) << expected.skipReason;
    const std::string expectedTree = describeTree(expectedDir);
    for (const auto& way : ways) {
      SCOPED_TRACE(way.first);
      const std::string dir = path("actual");
      removeScratchTree(dir);
      makeDirs(dir);
      const ExtractRun run = runExtract(zip, dir, 022, limitFileSize, way.second);
      EXPECT_EQ(run.result, expected.result);
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(run.err, expected.err);
      EXPECT_EQ(describeTree(dir), expectedTree);
    }
  }
}

}  // namespace
