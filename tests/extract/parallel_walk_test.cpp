// The walk in several threads, and the direct data path, against the plain walk: for
// every archive of the table, intact or damaged, the same tree (names, types, modes,
// sizes, bytes, file dates), the same lines and the same result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
#include "support/private_mount.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

namespace {

// Bytes that do not compress: deflate then writes them as stored blocks.
std::string noiseOf(std::size_t size, unsigned seed) { return noiseBytes(size, seed * 2654435761u + 7); }

// The bits 040000 mark a directory. Each caller ends the name with a slash, the usual zip sign of
// a directory entry.
ZipEntrySpec directoryEntry(const std::string& name) {
  return fileEntry(name, "", 040755);
}

// Files spread over directories, stored and deflated, empty to large enough for the
// inflation through mappings; each name prefixed so cases can mix them.
std::vector<ZipEntrySpec> manyEntries(const std::string& prefix, int count) {
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < count; ++i) {
    // The indexes modulo 4 and 3 repeat together only after 12 entries, so neighbours in the
    // archive land in different directories. With prefix "a/", entry 5 is the stored
    // a/d1/s2/f5.bin and entry 6 is a/d2/s0/f6.txt.
    const std::string name = prefix + "d" + std::to_string(i % 4) + "/s" + std::to_string(i % 3) + "/f" +
                             std::to_string(i) + (i % 5 == 0 ? ".bin" : ".txt");
    // Sizes grow by 97 bytes per entry, but each 17th is large: entry 16 has 1552 bytes, entry 17
    // has 307217. Entry 0 is large too, so even a short list keeps one thread busy while others
    // can run ahead.
    const std::size_t size = i % 17 == 0 ? 300 * 1024 + static_cast<std::size_t>(i) : static_cast<std::size_t>(i * 97);
    ZipEntrySpec entry = i % 5 == 0 ? storedEntry(name, textOf(size, static_cast<unsigned>(i)))
                                    : fileEntry(name, textOf(size, static_cast<unsigned>(i)), 0100600 + (i % 3) * 0100);
    // Neighbours get different dates, so a file that took another entry's time shows up in
    // describeTree().
    entry.minute = i % 60;
    entries.push_back(entry);
  }
  return entries;
}

// Changes one byte of the data of entry `name`: a stored entry then fails its CRC check,
// a deflated one most likely its inflation.
void damageData(const std::string& zip, const std::string& name, std::size_t into = 0) {
  // The archive must be written before this is called. `into` counts from the start of the entry's
  // data in the archive, so for a deflated entry it has to stay below the compressed length. The
  // cases damage only names that occur once in their archive.
  const EntryOffsets offsets = findEntry(zip, name);
  std::string bytes = readFile(zip);
  // XOR with a non-zero value changes the byte whatever it was, and the archive's length and
  // offsets stay as they were.
  bytes[offsets.data + into] = static_cast<char>(bytes[offsets.data + into] ^ 0x5a);
  writeFile(zip, bytes);
}

struct WalkCase {
  const char* what;
  std::vector<ZipEntrySpec> entries;
  // Also decides what is expected: with a damage function the plain walk has to fail, without one
  // its result is taken as it comes.
  std::function<void(const std::string& zip)> damage;  // nullptr: the archive stays intact
};

// No case states the tree it should give, since the plain walk's outcome is the reference. What
// matters is where the difficult entry stands: entries after it give other threads something to
// unpack too early, entries before it give them something to be late with.
std::vector<WalkCase> walkCases() {
  std::vector<WalkCase> cases;
  cases.push_back({"intact, with directory entries first", concat({{directoryEntry("top/"), directoryEntry("top/sub/")},
                                                                   manyEntries("top/", 60)}),
                   nullptr});
  cases.push_back({"intact, without directory entries", manyEntries("", 80), nullptr});
  // With the failure at the very first entry, anything other threads have unpacked by then comes
  // after it and may stay only if the plain walk leaves it too.
  cases.push_back({"CRC mismatch at the first entry", concat({{storedEntry("first.bin", textOf(5000, 1))},
                                                              manyEntries("", 40)}),
                   [](const std::string& zip) { damageData(zip, "first.bin"); }});
  // No earlier entry needs the directories under late/, so one made ahead of the failure would
  // show in the tree even without a file in it.
  cases.push_back({"CRC mismatch in the middle, later entries in new directories",
                   concat({manyEntries("a/", 30), {storedEntry("middle.bin", textOf(7000, 2))}, manyEntries("late/", 30)}),
                   [](const std::string& zip) { damageData(zip, "middle.bin", 100); }});
  cases.push_back({"CRC mismatch at the last entry", concat({manyEntries("", 40), {storedEntry("last.bin", textOf(900, 3))}}),
                   [](const std::string& zip) { damageData(zip, "last.bin", 10); }});
  cases.push_back({"damaged deflate data in the middle of a large entry",
                   concat({manyEntries("", 20), {fileEntry("big.txt", textOf(600 * 1024, 4))}, manyEntries("z/", 20)}),
                   [](const std::string& zip) { damageData(zip, "big.txt", 4000); }});
  // The damage lies 614400 bytes into more than 921600 bytes of data, so a good part of
  // noise-2.bin may be written before the failure shows. The size and bytes of what is left are
  // compared as well.
  cases.push_back({"deflated noise, inflated in chunks, damaged in the second entry",
                   concat({manyEntries("", 10), {fileEntry("noise-1.bin", noiseOf(700 * 1024, 8))},
                           {fileEntry("noise-2.bin", noiseOf(900 * 1024, 9))}, manyEntries("k/", 10)}),
                   [](const std::string& zip) { damageData(zip, "noise-2.bin", 600 * 1024); }});
  // noise-4.bin has no content, which puts an empty entry at the end of the archive.
  cases.push_back({"deflated noise, intact", concat({{fileEntry("noise-3.bin", noiseOf(500 * 1024, 10))},
                                                     manyEntries("", 10), {fileEntry("noise-4.bin", noiseOf(0, 11))}}),
                   nullptr});
  cases.push_back({"damaged deflate data in a small entry",
                   concat({manyEntries("", 20), {fileEntry("small.txt", textOf(3000, 5))}, manyEntries("z/", 20)}),
                   [](const std::string& zip) { damageData(zip, "small.txt", 20); }});
  // The three texts differ, so the tree tells which copy was written last. The third stands after
  // bad.bin: unpacked ahead, it must not replace the copy the plain walk leaves.
  cases.push_back({"duplicate names, the later ones after a failure",
                   concat({{fileEntry("dup.txt", "first version\n")}, manyEntries("", 10),
                           {fileEntry("dup.txt", "second version\n")}, {storedEntry("bad.bin", textOf(2000, 6))},
                           manyEntries("x/", 10), {fileEntry("dup.txt", "third version\n")}}),
                   [](const std::string& zip) { damageData(zip, "bad.bin"); }});
  // The second copy meets a file of mode 0400 left by the first. "./dup.txt" is the same file
  // spelled differently, and so are "a//b" and "a/./b", so comparing the names as text would miss
  // that their order matters.
  cases.push_back({"duplicate names, intact", concat({{fileEntry("dup.txt", "one\n", 0100400)}, manyEntries("", 10),
                                                      {fileEntry("dup.txt", "two\n", 0100644)}, manyEntries("y/", 10),
                                                      {fileEntry("./dup.txt", "three\n")}, {fileEntry("a//b", "b\n")},
                                                      {fileEntry("a/./b", "b again\n")}}),
                   nullptr});
  // What becomes of same/ and same/inside depends on the file being there first. Unpacked out of
  // turn, the directory could win instead.
  cases.push_back({"a file, then a directory of the same name",
                   concat({manyEntries("", 10), {fileEntry("same", "file\n")}, manyEntries("q/", 10),
                           {directoryEntry("same/")}, {fileEntry("same/inside", "x\n")}, manyEntries("r/", 10)}),
                   nullptr});
  cases.push_back({"a directory, then a file of the same name",
                   concat({{directoryEntry("place/")}, manyEntries("", 10), {fileEntry("place", "file\n")},
                           manyEntries("s/", 10)}),
                   nullptr});
  // Each literal holds one backslash, so the names are w/a\b/c and w\x. Read as a separator, the
  // backslash would put the file w/a on the path of the later entry; the plain walk settles which
  // reading counts.
  cases.push_back({"a file on the path of a later entry, with backslashes",
                   concat({{fileEntry("w/a", "file\n")}, manyEntries("", 10), {fileEntry("w/a\\b/c", "deep\n")},
                           {fileEntry("w\\x", "one name\n")}, manyEntries("t/", 10)}),
                   nullptr});
  // p/d1/s1/ already exists by its turn, because entry 1 of the first list lies in it.
  // fresh/empty/ comes before the failure and after/empty/ behind it, so a directory made too
  // early or left out changes the tree.
  cases.push_back({"directory entries after their files, and before a failure",
                   concat({manyEntries("p/", 20), {directoryEntry("p/d1/s1/"), directoryEntry("p/")},
                           {directoryEntry("fresh/empty/")}, manyEntries("n/", 5), {storedEntry("bad.bin", textOf(3000, 7))},
                           {directoryEntry("after/empty/")}, manyEntries("m/", 10)}),
                   [](const std::string& zip) { damageData(zip, "bad.bin", 50); }});
  cases.push_back({"long names, fewer of them read ahead, and a failure among them", [] {
                     std::vector<ZipEntrySpec> entries;
                     for (int i = 0; i < 120; ++i) {
                       std::string name = "long" + std::to_string(i % 7);
                       for (int level = 0; level < 14; ++level) {
                         // Each component has 201 or 202 bytes, below the usual limit of 255 for
                         // one name. Fourteen of them make a path of about 2800 bytes, which
                         // leaves room under a 4096 byte path limit for the scratch directory.
                         name += "/" + std::string(200, static_cast<char>('a' + level)) + std::to_string(i % (level + 2));
                       }
                       entries.push_back(i == 90 ? storedEntry(name + "/bad", textOf(500, 12))
                                                 : fileEntry(name + "/f" + std::to_string(i), textOf(100 + i, 13)));
                     }
                     return entries;
                   }(),
                   [](const std::string& zip) {
                     // Has to build the name exactly as the loop above does for entry 90, starting
                     // with "long6" since 90 % 7 is 6. A change to one loop needs the same change
                     // in the other.
                     std::string name = "long" + std::to_string(90 % 7);
                     for (int level = 0; level < 14; ++level) {
                       name += "/" + std::string(200, static_cast<char>('a' + level)) + std::to_string(90 % (level + 2));
                     }
                     damageData(zip, name + "/bad");
                   }});
  cases.push_back({"unsafe names and an encrypted entry", [] {
                     ZipEntrySpec secret = fileEntry("secret.txt", "hidden\n");
                     secret.password = "pw";
                     return concat({manyEntries("", 10), {fileEntry("../escape", "no\n"), fileEntry("/abs", "no\n")},
                                    manyEntries("u/", 10), {secret}, manyEntries("v/", 10)});
                   }(),
                   nullptr});
  return cases;
}

class ParallelWalkTest : public ScratchDirTest {};

// Runs the plain walk once for each archive, then each other way on the same file, and compares
// result, both outputs and the tree's description.
TEST_F(ParallelWalkTest, EveryWayGivesThePlainWalksResult) {
  WalkSettings plain;
  plain.run = decideRunSettings();  // the stub's policy where none is forced
  plain.threads = 1;
  // The reference uses neither of the things under test: no second thread and no direct data path.
  plain.minizipOnly = true;
  std::vector<std::pair<const char*, WalkSettings>> ways;
  // Differs from the plain settings only in leaving minizipOnly at its default, so a mismatch here
  // points at the data path and not at the threads.
  WalkSettings direct;
  direct.run = decideRunSettings();  // the stub's policy where none is forced
  direct.threads = 1;
  ways.emplace_back("one thread, direct data", direct);
  for (unsigned threads : {2u, 4u, 8u}) {
    WalkSettings parallel;
    parallel.run = decideRunSettings();  // the stub's policy where none is forced
    parallel.threads = threads;
    ways.emplace_back(threads == 2 ? "2 threads" : threads == 4 ? "4 threads" : "8 threads", parallel);
  }
  // The counterpart: threads without the direct data path. If this way fails while the direct one
  // passes, the threading is the place to look.
  WalkSettings parallelMinizip;
  parallelMinizip.run = decideRunSettings();  // the stub's policy where none is forced
  parallelMinizip.threads = 4;
  parallelMinizip.minizipOnly = true;
  ways.emplace_back("4 threads, minizip's stream", parallelMinizip);
  ways.emplace_back("as the stub chooses", stubWalkSettings());

  int index = 0;
  for (const WalkCase& walkCase : walkCases()) {
    SCOPED_TRACE(walkCase.what);
    const std::string zip = path("case" + std::to_string(index) + ".zip");
    ++index;
    ASSERT_TRUE(writeZip(zip, walkCase.entries));
    if (walkCase.damage) {
      walkCase.damage(zip);
    }
    const std::string expectedDir = path("expected");
    // Both trees start empty for each run, or files of the previous case would be described along
    // with the new ones.
    removeScratchTree(expectedDir);
    makeDirs(expectedDir);
    const ExtractRun expected = runExtract(zip, expectedDir, 022, nullptr, plain);
    const std::string expectedTree = describeTree(expectedDir);
    if (walkCase.damage) {
      // A changed byte that the plain walk overlooks would turn the case into another intact
      // archive and test nothing about failures.
      EXPECT_NE(expected.result, 0) << "the damage went unnoticed";
    }
    for (const auto& way : ways) {
      SCOPED_TRACE(way.first);
      const std::string dir = path("actual");
      removeScratchTree(dir);
      makeDirs(dir);
      const ExtractRun run = runExtract(zip, dir, 022, nullptr, way.second);
      EXPECT_EQ(run.result, expected.result);
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(run.err, expected.err);
      EXPECT_EQ(describeTree(dir), expectedTree);
    }
  }
}

// A disk that fills up: entries unpacked side by side take room an earlier entry needs,
// yet every way ends where the plain walk ends, with its message. Large compressible
// entries are inflated through mappings whose blocks are allocated first; noise goes in
// chunks.
TEST_F(ParallelWalkTest, AFullDiskEndsEveryWayWhereThePlainWalkEnds) {
  // The disk holds 1536 KiB. The first list takes about 310 KiB, so the 700 KiB entry fits after
  // it and the 900 KiB one does not. If the larger is unpacked first, the smaller one runs short
  // instead, though the plain walk had room for it.
  const std::vector<std::vector<ZipEntrySpec>> archives = {
      concat({manyEntries("", 12), {fileEntry("text-1.txt", textOf(700 * 1024, 20))},
              {fileEntry("text-2.txt", textOf(900 * 1024, 21))}, manyEntries("later/", 12)}),
      concat({manyEntries("", 12), {fileEntry("noise-1.bin", noiseOf(700 * 1024, 22))},
              {fileEntry("noise-2.bin", noiseOf(900 * 1024, 23))}, manyEntries("later/", 12)}),
  };
  const std::string small = path("small");
  // The mount point has to exist beforehand; the output directory inside it is made only after
  // mounting, as the mount hides what lay beneath.
  makeDirs(small);
  const std::string target = small + "/out";
  // Handed to each run, so that each starts on an empty disk. It returns an empty string on
  // success and otherwise the reason.
  auto fullDisk = [small, target] {
    std::string why = mountPrivateTmpfs(small, "size=1536k");
    if (why.empty() && mkdir(target.c_str(), 0755) != 0) why = std::string("mkdir: ") + strerror(errno);
    return why;
  };
  int index = 0;
  for (const auto& entries : archives) {
    SCOPED_TRACE(index);
    const std::string zip = path("full" + std::to_string(index) + ".zip");
    ++index;
    ASSERT_TRUE(writeZip(zip, entries));
    WalkSettings plain;
    plain.run = decideRunSettings();  // the stub's policy where none is forced
    plain.threads = 1;
    plain.minizipOnly = true;
    const ExtractRun expected = runExtract(zip, target, 022, fullDisk, plain);
    // Where the small disk cannot be set up, there is nothing to compare and the whole test is
    // skipped, the second archive included.
    if (expected.skipped) {
      GTEST_SKIP() << expected.skipReason;
    }
    // Pins the message itself, since equal results alone would also be met if no run ever filled
    // the disk.
    EXPECT_EQ(expected.out, "error in writing extracted file\n");
    // One thread is included because, without minizipOnly, it still differs from the plain walk in
    // its data path.
    for (unsigned threads : {1u, 4u, 8u}) {
      SCOPED_TRACE(threads);
      WalkSettings settings;
      settings.run = decideRunSettings();  // the stub's policy where none is forced
      settings.threads = threads;
      const ExtractRun run = runExtract(zip, target, 022, fullDisk, settings);
      EXPECT_EQ(run.result, expected.result);
      EXPECT_EQ(run.out, expected.out);
    }
  }
}

}  // namespace
