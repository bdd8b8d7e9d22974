#pragma once

#include <sys/types.h>

#include <string>

struct Progress;

// The parts of one package, in the order they are written.
struct PackageParts {
  std::string stubPath;
  off_t stubSize = 0;
  std::string archivePath;  // names the archive in messages
  int archiveFd = -1;       // the archive, checked and copied through this descriptor only
  off_t archiveSize = 0;    // below 4 GiB: the archive length field holds it
  std::string commandTemplate;
  bool extraToolGiven = false;
  std::string extraToolCommand;
};

// The trailer that follows the archive: command section, archive length field, the
// extra-tool section when given, and the version section.
std::string buildTrailer(const PackageParts& parts);

// Writes stub, archive and trailer into the empty file open for writing as `packageFd`,
// nothing else, gives it mode 0755 and syncs it, counting the bytes copied in `progress`
// (null: nobody watches; the caller starts and finishes it). `packagePath` names it in
// messages; the descriptor stays open.
// 0: written. -1: one message written.
int writePackageFile(const PackageParts& parts, int packageFd, const std::string& packagePath,
                     Progress* progress = nullptr);

// Reads the trailer of the package open as `packageFd` with the stub's own reader and
// compares every field with `parts`. 0: the stub would read it as written. -1: one
// message written (the reader may have written its own first).
int checkPackageReadsBack(const PackageParts& parts, int packageFd, const std::string& packagePath);

// True when the file holds the version pattern followed by NUL anywhere: then it is a
// package, not a bare stub. `holds` is set; -1 and one message when it cannot be read.
int stubHoldsVersionSection(const std::string& stubPath, bool& holds);
