#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "extract/extract_archive.h"
#include "launcher/run_policy.h"
#include "support/child_run.h"
#include "support/files.h"

// One extraction run in a forked child, so that its change of directory, its umask and
// whatever `prepare` does to the process (a mount namespace, another user) stay there.
struct ExtractRun {
  bool skipped = false;  // `prepare` reported that the case cannot run here
  std::string skipReason;
  int result = 0;        // what extractArchive returned
  std::string out;       // everything the child wrote on standard output
  std::string err;       // and on standard error
};

// Where an entry's headers lie in a ZIP file written by the tests (no zip64 fields).
struct EntryOffsets {
  std::size_t local = 0;    // its local header
  std::size_t central = 0;  // its central directory record
  std::size_t data = 0;     // its first data byte
};

constexpr int CHILD_SKIPPED = 77;

// The walk as the stub runs it on this machine.
inline WalkSettings stubWalkSettings() {
  WalkSettings settings;
  settings.run = decideRunSettings();
  return settings;
}

// `prepare` runs in the child first; a non-empty text it returns skips the case.
inline ExtractRun runExtract(const std::string& archivePath, const std::string& extractionDir, mode_t childUmask = 022,
                             const std::function<std::string()>& prepare = nullptr,
                             const WalkSettings& settings = stubWalkSettings()) {
  ExtractRun run;
  // The child's verdicts come back through shared memory; its exit code only says how it ended.
  struct Shared {
    int result;
    char skipReason[256];
  };
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    ADD_FAILURE() << "mmap: " << strerror(errno);
    return run;
  }
  Shared* shared = static_cast<Shared*>(memory);
  memset(shared, 0, sizeof(Shared));
  const ProcessResult ended = runInChild([&]() -> int {
    umask(childUmask);
    if (prepare) {
      std::string reason = prepare();
      if (!reason.empty()) {
        snprintf(shared->skipReason, sizeof(shared->skipReason), "%s", reason.c_str());
        return CHILD_SKIPPED;
      }
    }
    shared->result = extractArchiveWith(archivePath, extractionDir, settings);
    return 0;
  });
  run.out = ended.out;
  run.err = ended.err;
  if (ended.exitCode == CHILD_SKIPPED) {
    run.skipped = true;
    run.skipReason = shared->skipReason;
  } else if (ended.exitCode != 0) {
    ADD_FAILURE() << "extraction child ended with exit code " << ended.exitCode << ", signal " << ended.termSignal
                  << ": " << ended.err;
  }
  run.result = shared->result;
  munmap(memory, sizeof(Shared));
  return run;
}

// Changes the bytes of a file in place at `offset`.
inline void patchFile(const std::string& path, std::size_t offset, const std::string& bytes) {
  std::string content = readFile(path);
  ASSERT_LE(offset + bytes.size(), content.size()) << path;
  content.replace(offset, bytes.size(), bytes);
  writeFile(path, content);
}

inline unsigned read16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}
inline unsigned long read32(const std::string& bytes, std::size_t at) {
  return read16(bytes, at) | static_cast<unsigned long>(read16(bytes, at + 2)) << 16;
}

inline EntryOffsets findEntry(const std::string& zipPath, const std::string& name) {
  std::string bytes = readFile(zipPath);
  const std::string centralSignature("PK\1\2", 4);
  for (std::size_t at = bytes.find(centralSignature); at != std::string::npos;
       at = bytes.find(centralSignature, at + 1)) {
    unsigned nameLength = read16(bytes, at + 28);
    if (bytes.compare(at + 46, nameLength, name) != 0 || nameLength != name.size()) {
      continue;
    }
    EntryOffsets offsets;
    offsets.central = at;
    offsets.local = read32(bytes, at + 42);
    offsets.data = offsets.local + 30 + read16(bytes, offsets.local + 26) + read16(bytes, offsets.local + 28);
    return offsets;
  }
  ADD_FAILURE() << "no entry " << name << " in " << zipPath;
  return EntryOffsets();
}

inline std::string littleEndian16(unsigned value) {
  return std::string{static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff)};
}

inline std::string littleEndian32(unsigned long value) {
  return littleEndian16(value & 0xffff) + littleEndian16((value >> 16) & 0xffff);
}
