// The payload compressed on several threads: the same archive bytes for any number of
// threads, files that do not shrink stored and the others deflated (whole or in pieces
// that join into one stream), and packages that the stub and Info-ZIP unzip unpack to
// the very files they were built from.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "generator/dir_archive.h"
#include "generator/generator_test_util.h"
#include "generator/packing_pipeline.h"
#include "support/scratch_dir.h"

namespace {

// Lines of words from a small vocabulary: deflate shrinks it to about half.
std::string textBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    std::string word;
    for (unsigned length = 2 + random() % 8; word.size() < length;) {
      word += static_cast<char>('a' + random() % 26);
    }
    words.push_back(word);
  }
  std::string text;
  while (text.size() < size) {
    text += words[random() % words.size()];
    text += random() % 9 == 0 ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

struct PayloadFile {
  const char* name;
  std::string bytes;
  unsigned method;  // what the archive must record: 0 stored, 8 deflated
};

constexpr std::size_t MIB = std::size_t{1} << 20;

class ParallelPackingTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    const std::size_t whole = static_cast<std::size_t>(PACKING_WHOLE_LIMIT);
    files = {
        {"tool", "#!/bin/sh\necho packed\n", 0},
        {"empty", "", 0},
        {"noise.bin", noiseBytes(200000, 1), 0},                       // one piece that does not shrink
        {"image.bin", noiseBytes(6 * MIB + 12345, 2), 0},              // large and incompressible
        {"big.txt", textBytes(9 * MIB + MIB / 2, 3), 8},                // pieces joined into one stream
        {"at-limit.txt", textBytes(whole, 4), 8},                       // still one piece
        {"past-limit.txt", textBytes(whole + 1, 5), 8},                 // its last piece is one byte
        {"mixed.bin", noiseBytes(MIB, 6) + textBytes(5 * MIB, 7), 8},  // noise first, text in the middle
    };
    makeDirs(path("payload/docs"));
    for (const PayloadFile& file : files) {
      writeFile(path("payload/") + file.name, file.bytes, std::string(file.name) == "tool" ? 0755 : 0644);
    }
    for (int i = 0; i < 300; ++i) {
      std::string bytes = textBytes(1024 + static_cast<std::size_t>(i) * 97 % 7168, 100 + static_cast<unsigned>(i));
      writeFile(path("payload/docs/") + std::to_string(i) + ".txt", bytes);
    }
  }

  std::vector<PayloadFile> files;
};

TEST_F(ParallelPackingTest, SameArchiveForAnyNumberOfThreads) {
  DirArchiveOptions options;
  options.payloadDir = path("payload");
  options.fixedTimeGiven = true;
  options.fixedTime = 1700000000;
  std::string first;
  for (unsigned threads : {1u, 2u, 5u, 16u}) {
    SCOPED_TRACE(threads);
    options.threads = threads;
    std::string archive = path("t" + std::to_string(threads) + ".zip");
    ASSERT_EQ(writeDirectoryArchiveFile(options, archive), 0);
    if (first.empty()) {
      first = readFile(archive);
    } else {
      EXPECT_TRUE(readFile(archive) == first) << "differs from the archive made on one thread";
    }
  }

  std::vector<ReadEntry> entries = readZipEntries(path("t1.zip"));
  ASSERT_EQ(entries.size(), files.size() + 301);
  for (const PayloadFile& file : files) {
    SCOPED_TRACE(file.name);
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const ReadEntry& e) { return e.name == file.name; });
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ(entry->method, file.method);
    EXPECT_TRUE(entry->data == file.bytes) << "the entry does not unpack to the file";
    EXPECT_EQ(entry->closeResult, UNZ_OK) << "CRC-32";
    EXPECT_EQ(entry->size, file.bytes.size());
    if (file.method == 0) {
      EXPECT_EQ(entry->compressedSize, file.bytes.size());
    } else {
      EXPECT_LT(entry->compressedSize, file.bytes.size() * 3 / 4);
    }
  }
  for (const ReadEntry& entry : entries) {
    if (entry.name.compare(0, 5, "docs/") == 0 && entry.name != "docs/") {
      EXPECT_EQ(entry.method, 8u) << entry.name;
      EXPECT_EQ(entry.data, readFile(path("payload/") + entry.name));
    }
  }

  if (access("/usr/bin/unzip", X_OK) != 0) {
    GTEST_SKIP() << "Info-ZIP unzip is not installed (scripts/setup.sh)";
  }
  ProcessResult tested = runProcess("/usr/bin/unzip", {"-tq", path("t16.zip")});
  EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
}

// Zstandard files are cut into frames by their size alone: the same bytes again, the
// frames of the larger files and their indexes included.
TEST_F(ParallelPackingTest, SameZstandardArchiveForAnyNumberOfThreads) {
  DirArchiveOptions options;
  options.payloadDir = path("payload");
  options.fixedTimeGiven = true;
  options.fixedTime = 1700000000;
  options.compression.method = PackingMethod::zstd;
  options.compression.level = 3;  // the frames are cut the same at every level
  std::string first;
  for (unsigned threads : {1u, 3u, 16u}) {
    SCOPED_TRACE(threads);
    options.threads = threads;
    std::string archive = path("z" + std::to_string(threads) + ".zip");
    ASSERT_EQ(writeDirectoryArchiveFile(options, archive), 0);
    if (first.empty()) {
      first = readFile(archive);
    } else {
      EXPECT_TRUE(readFile(archive) == first) << "differs from the archive made on one thread";
    }
  }
}

TEST_F(ParallelPackingTest, PackagesOfAnyThreadCountUnpackToThePayload) {
  std::string stub = makeStub(path("stub"));
  ProcessOptions options;
  options.environment = {"SOURCE_DATE_EPOCH=1700000000"};
  for (const char* threads : {"1", "7"}) {
    ProcessResult result = runGenerator({"create", "--stub", stub, "--dir", path("payload"), "--threads", threads,
                                         "--cmd", "tool", "-o", path(std::string("pkg") + threads)},
                                        options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }
  std::string package = readFile(path("pkg1"));
  EXPECT_TRUE(package == readFile(path("pkg7"))) << "the packages differ";

  makeDirs(path("unpacked"));
  ProcessResult ran = runPackage(path("pkg7"), {"--sfx-extract-dir", path("unpacked"), "--sfx-extract-only"}, scratch);
  ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  EXPECT_EQ(listTree(path("unpacked/pkg7")), listTree(path("payload")));
  for (const std::string& name : listTree(path("payload"))) {
    if (name.back() != '/') {
      EXPECT_TRUE(readFile(path("unpacked/pkg7/") + name) == readFile(path("payload/") + name)) << name;
    }
  }

  if (access("/usr/bin/unzip", X_OK) != 0) {
    GTEST_SKIP() << "Info-ZIP unzip is not installed (scripts/setup.sh)";
  }
  DecodedTrailer trailer = decodeTrailer(package, false);
  writeFile(path("carved.zip"), package.substr(package.size() - 300 - trailer.archiveLength, trailer.archiveLength));
  ProcessResult tested = runProcess("/usr/bin/unzip", {"-tq", path("carved.zip")});
  EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
}

}  // namespace
