// Archives that the common ZIP readers (Info-ZIP unzip, python's zipfile, bsdtar, 7z) read
// one way and minizip another: whoever checked the payload with one of them must not get
// a different program run by the stub.
#include <cstdint>
#include <string>
#include <vector>

#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"

using namespace hostile;

namespace {

class ArchiveReading : public ScratchDirTest {};

std::string littleEndian(std::uint64_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) {
    text += static_cast<char>((value >> (8 * i)) & 0xff);
  }
  return text;
}

// A stored entry "tool" holding `script`, whose local header stands at `offset`.
struct StoredTool {
  std::string script;
  std::uint32_t crc;
  std::uint64_t offset;
};

std::string localHeader(const StoredTool& tool) {
  return std::string("PK\3\4", 4) + littleEndian(20, 2) + littleEndian(0, 2) + littleEndian(0, 2) + littleEndian(0, 4) +
         littleEndian(tool.crc, 4) + littleEndian(tool.script.size(), 4) + littleEndian(tool.script.size(), 4) +
         littleEndian(4, 2) + littleEndian(0, 2) + "tool" + tool.script;
}

std::string centralRecord(const StoredTool& tool) {
  return std::string("PK\1\2", 4) + littleEndian(0x031e, 2) + littleEndian(20, 2) + littleEndian(0, 2) +
         littleEndian(0, 2) + littleEndian(0, 4) + littleEndian(tool.crc, 4) + littleEndian(tool.script.size(), 4) +
         littleEndian(tool.script.size(), 4) + littleEndian(4, 2) + littleEndian(0, 2) + littleEndian(0, 2) +
         littleEndian(0, 2) + littleEndian(0, 2) + littleEndian(0100755u << 16, 4) + littleEndian(tool.offset, 4) +
         "tool";
}

// CRC-32 as the ZIP format computes it, bit by bit: a test needs no table.
std::uint32_t crc32Of(const std::string& bytes) {
  std::uint32_t crc = 0xffffffff;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
  }
  return ~crc;
}

// The plain end record at the end describes the directory of the "listed" tool; its
// comment holds a zip64 locator that points to a zip64 end record describing another
// directory, of the "unlisted" tool.
std::string twoDirectories() {
  StoredTool listed{"#!/bin/sh\necho listed\n", 0, 0};
  StoredTool unlisted{"#!/bin/sh\necho unlisted\n", 0, 0};
  listed.crc = crc32Of(listed.script);
  unlisted.crc = crc32Of(unlisted.script);
  std::string zip = localHeader(listed);
  unlisted.offset = zip.size();
  zip += localHeader(unlisted);
  const std::uint64_t hiddenDirectory = zip.size();
  zip += centralRecord(unlisted);
  const std::uint64_t zip64End = zip.size();
  zip += std::string("PK\6\6", 4) + littleEndian(44, 8) + littleEndian(45, 2) + littleEndian(45, 2) +
         littleEndian(0, 4) + littleEndian(0, 4) + littleEndian(1, 8) + littleEndian(1, 8) +
         littleEndian(zip64End - hiddenDirectory, 8) + littleEndian(hiddenDirectory, 8);
  const std::uint64_t plainDirectory = zip.size();
  zip += centralRecord(listed);
  const std::string locator =
      std::string("PK\6\7", 4) + littleEndian(0, 4) + littleEndian(zip64End, 8) + littleEndian(1, 4);
  zip += std::string("PK\5\6", 4) + littleEndian(0, 2) + littleEndian(0, 2) + littleEndian(1, 2) + littleEndian(1, 2) +
         littleEndian(zip.size() - plainDirectory, 4) + littleEndian(plainDirectory, 4) +
         littleEndian(locator.size(), 2) + locator;
  return zip;
}

TEST_F(ArchiveReading, AZip64LocatorInTheCommentDoesNotSwapTheDirectory) {
  const std::string package = path("pkg");
  writePackage(package, twoDirectories(), "tool");
  ProcessResult run = runProcess(package, {}, ProcessOptions{scratch, {}, {}, "", ""});
  EXPECT_EQ(run.out.find("unlisted"), std::string::npos) << run.out;
  // Refused as damaged, or read as the other readers read it.
  EXPECT_TRUE(run.exitCode == 252 || (run.exitCode == 0 && run.out == "listed\n")) << run.out << run.err;
}

}  // namespace
