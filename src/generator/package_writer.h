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
  off_t archiveSize = 0;    // as packed, below 4 GiB: the archive length field holds it
  // With a label, the archive's bytes before its end record's comment length field
  // (`labelAt` of them) are packed as they are, then the label's length and the label:
  // the label is the packed archive's comment, whatever comment the archive had.
  bool labelGiven = false;
  std::string label;
  off_t labelAt = 0;
  std::string commandTemplate;
  bool extraToolGiven = false;
  std::string extraToolCommand;
};

// Makes `label` the comment of the archive in `parts` (read through `parts.archiveFd`,
// whose `archiveSize` bytes are the archive as given), in its end record the stub's
// reader takes: sets the label fields and the packed `archiveSize`. Nothing else of the
// archive moves, so its offsets, its zip64 records and the record search stay as they
// were; a label checked by checkLabelText holds no byte of a record's signature.
// 0: done. -1: no end record to hold it, or the archive would grow to 4 GiB; one message
// written.
int placeLabel(PackageParts& parts, const std::string& label);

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
// compares every field with `parts`, the label (the archive's comment) included. 0: the stub would read it as written.
// -1: one message written (the reader may have written its own first).
int checkPackageReadsBack(const PackageParts& parts, int packageFd, const std::string& packagePath);

// True when the file holds the version pattern followed by NUL anywhere: then it is a
// package, not a bare stub. `holds` is set; -1 and one message when it cannot be read.
int stubHoldsVersionSection(const std::string& stubPath, bool& holds);
