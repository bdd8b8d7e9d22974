#pragma once

#include <string>

// What is wrong with an archive that did not unpack, in words for the person who has to
// act on it: minizip's codes ("error -105 with zipfile in unzCloseCurrentFile") name no
// entry and say nothing a customer can use.
struct ArchiveFault {
  std::string entry;  // the entry at fault, control bytes escaped; empty when the archive as a whole is
  std::string what;   // what is wrong with it, in plain words that fit after "is damaged: "
};

// Reads the archive file at `archivePath` again from the start, writing nothing: its
// structure as the unpacking checks it, then each entry the unpacking would write, in
// order, through minizip's own stream, until the first whose data is not what its
// records say (encrypted, of a method other than stored and deflated, a local header or
// a compressed stream that does not read, fewer bytes than recorded, a CRC-32 mismatch).
// true with `fault` filled when it finds one. false when the archive reads intact (the
// unpacking failed for another cause, such as a full disk or a permission), or the file
// cannot be opened. Prints nothing. `spillDir` as for checkArchiveFile.
bool findArchiveFault(const std::string& archivePath, ArchiveFault& fault, const std::string& spillDir);
