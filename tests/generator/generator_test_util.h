#pragma once

// Shared by the generator's tests: running the generator, making inputs, and reading
// written packages and archives back independently of the generator's own code.

#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "generator/dir_archive.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/test_package.h"
#include "support/zip_builder.h"

// writeDirectoryArchive into a new file `path` (replaced if there is one): as create does
// it, through a descriptor.
inline int writeDirectoryArchiveFile(const DirArchiveOptions& options, const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return -1;
  }
  const int result = writeDirectoryArchive(options, fd, path);
  return close(fd) == 0 ? result : -1;
}

inline ProcessResult runGenerator(const std::vector<std::string>& arguments,
                                  const ProcessOptions& options = ProcessOptions()) {
  return runProcess(generatorUnderTest(), arguments, options);
}

// A copy of the stub under test: the generator takes only a stub for the package's
// machine (or, in the test build, for its own).
inline std::string makeStub(const std::string& path) {
  writeFile(path, readFile(stubUnderTest()), 0755);
  return path;
}

// True when the generator under test is the product's (SFX_TEST_GENERATOR names another
// than this tree's), which takes a stub for the package's machine, i386, only.
inline bool generatorTakesPackageStubsOnly() {
  return generatorUnderTest() != SFX_BUILT_GENERATOR;
}

// A packaged program that prints each of its arguments on a line of its own, in brackets.
constexpr char ECHO_TOOL[] = "#!/bin/sh\nfor argument in \"$@\"; do printf '[%s]\\n' \"$argument\"; done\n";

// Runs a package as its user would: by its path, from `workingDir`.
inline ProcessResult runPackage(const std::string& package, const std::vector<std::string>& arguments,
                                const std::string& workingDir) {
  ProcessOptions options;
  options.workingDir = workingDir;
  return runProcess(package, arguments, options);
}

// The trailer fields of a package, decoded by hand from its last bytes (a package
// without trailing bytes).
struct DecodedTrailer {
  bool extraTool = false;
  std::string commandField;  // 256 bytes
  std::uint32_t archiveLength = 0;
  std::string extraToolField;  // 288 bytes when present
  std::string versionSection;  // 40 bytes
  std::size_t trailerSize = 0;
};

inline DecodedTrailer decodeTrailer(const std::string& package, bool extraTool) {
  DecodedTrailer trailer;
  trailer.extraTool = extraTool;
  trailer.trailerSize = extraTool ? 588 : 300;
  if (package.size() < trailer.trailerSize) {
    return trailer;
  }
  std::string bytes = package.substr(package.size() - trailer.trailerSize);
  trailer.commandField = bytes.substr(0, 256);
  for (int i = 0; i < 4; ++i) {
    trailer.archiveLength = (trailer.archiveLength << 8) | static_cast<unsigned char>(bytes[256 + i]);
  }
  if (extraTool) {
    trailer.extraToolField = bytes.substr(260, 288);
  }
  trailer.versionSection = bytes.substr(bytes.size() - 40);
  return trailer;
}

inline std::string padded(const std::string& text, std::size_t size) {
  std::string field = text;
  field.resize(size, '\0');
  return field;
}

inline std::string expectedVersionSection() {
  return padded("KUVO_VERSION_PATT:", 32) + padded("2.0", 8);
}

// One entry as minizip's unzip reads it from an archive file.
struct ReadEntry {
  std::string name;
  std::uint32_t externalAttributes = 0;
  unsigned versionMadeBy = 0;
  unsigned method = 0;
  std::uint64_t size = 0;  // as the central directory records them
  std::uint64_t compressedSize = 0;
  tm_unz date = {};
  std::string data;
  int closeResult = 0;
};

// Every entry of the ZIP file at `path`, with its data; empty after a test failure.
inline std::vector<ReadEntry> readZipEntries(const std::string& path) {
  std::vector<ReadEntry> entries;
  unzFile archive = unzOpen64(path.c_str());
  if (archive == nullptr) {
    ADD_FAILURE() << "minizip cannot open " << path;
    return entries;
  }
  for (int result = unzGoToFirstFile(archive); result == UNZ_OK; result = unzGoToNextFile(archive)) {
    unz_file_info64 info;
    char name[4096];
    if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      ADD_FAILURE() << "cannot read an entry of " << path;
      break;
    }
    ReadEntry entry;
    entry.name.assign(name, info.size_filename);
    entry.externalAttributes = static_cast<std::uint32_t>(info.external_fa);
    entry.versionMadeBy = static_cast<unsigned>(info.version);
    entry.method = static_cast<unsigned>(info.compression_method);
    entry.size = info.uncompressed_size;
    entry.compressedSize = info.compressed_size;
    entry.date = info.tmu_date;
    if (unzOpenCurrentFile(archive) == UNZ_OK) {
      char buffer[65536];
      int count;
      while ((count = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0) {
        entry.data.append(buffer, static_cast<std::size_t>(count));
      }
      entry.closeResult = unzCloseCurrentFile(archive);
    }
    entries.push_back(entry);
  }
  (void)unzClose(archive);
  return entries;
}

inline std::vector<std::string> entryNames(const std::vector<ReadEntry>& entries) {
  std::vector<std::string> names;
  for (const ReadEntry& entry : entries) {
    names.push_back(entry.name);
  }
  return names;
}

// A scratch directory with a copy of the stub under test, for packages made without the
// generator, which would refuse what these tests hand it.
class HandMadePackageTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    stub = makeStub(path("stub"));
  }

  // The package "pkg" around `archive`, running "tool".
  std::string packageAround(const std::string& archive) {
    TestPackageSpec spec;
    spec.stubBytes = readFile(stub);
    spec.archiveBytes = archive;
    spec.commandTemplate = "tool";
    const std::string package = path("pkg");
    writeTestPackage(package, spec);
    return package;
  }

  std::string stub;
};
