#pragma once

#include <string>

#include "common/run_settings.h"
#include "package/package_info.h"

// Carving's result for a package whose signature was refused (carveSignedArchive):
// unsigned, signed by a key not among the trusted ones, changed after signing, or of an
// unknown block format.
constexpr int SIGNATURE_REFUSED = -8;

// What a carving the run makes comes to.
enum class CarveOutcome {
  CARVED,   // the archive file holds the archive, or its copy has started
  REFUSED,  // the package's signature was refused; its one line said why
  FAILED,   // carving's -2 to -5: its message said why, but for -5
};

// The outcome of one of carving's results (0, -2 to -5, SIGNATURE_REFUSED), for the
// carvers that return outcomes.
CarveOutcome carveOutcome(int result);

// What finishArchiveCopy finds of the archive's copy.
enum class CopyOutcome {
  COPIED,    // copied whole, or no copy ran beside the unpacking
  GAVE_WAY,  // copied only after the unpacking beside it gave way and undid its files
  FAILED,    // -4 after its message, or -5 without one (a short package, or a signal)
};

// The name of the archive file in the working directory.
constexpr char ARCHIVE_FILE_NAME[] = "archive.zip";

// Reads the trailer of the package at `packagePath` and copies its archive into
// `directory` + "/archive.zip" (plain concatenation), filling `info`. The archive file
// is created anew, mode 0600 whatever the umask; an entry already at its path is never
// opened or changed.
//  0: the archive file holds all L bytes.
// -2: opening, sizing or positioning the package failed, or its layout was refused.
// -3: the command section or the archive length field came up short.
// -4: the archive file could not be created ("-E- <path> already exists; remove it, or
//     choose another directory" when something stands there), or a write came up short.
// -5: the package delivered fewer than L archive bytes (no message of its own).
// Writes its own message for every failure but -5. Both files are closed on return.
int carveArchive(const std::string& packagePath, const std::string& directory, PackageInfo& info);

// The same, reading the package through `imagePath` while messages name it
// `packagePath`: the stub reads its running image, /proc/self/exe, whatever file now
// bears the name the image was started by.
int carveArchive(const std::string& imagePath, const std::string& packagePath, const std::string& directory,
                 PackageInfo& info);

// carveArchive as the stub runs it, with its outcome: an archive the unpacking will walk
// in threads (walkMayRunThreaded) is copied by a thread of its own when `settings` say so
// (copyAlongside), and CARVED then means the copy has started;
// `info.copy` says which bytes have arrived (readers wait on `info.copy->arrival`), and
// finishArchiveCopy gives the copy's own result. Smaller archives are copied before it
// returns, as by carveArchive.
CarveOutcome carveArchiveAhead(const std::string& imagePath, const std::string& packagePath,
                               const std::string& directory, PackageInfo& info, const RunSettings& settings);

// Waits for a copy carveArchiveAhead started, and closes it: what finishBackgroundCopy
// found (see CopyOutcome). COPIED at once when no copy runs. Safe to call again.
CopyOutcome finishArchiveCopy(PackageInfo& info);

// Whether the archive file can be created in `directory` without touching an entry that
// stands there: 0 when nothing is at its path (or the creation will tell why it cannot
// be made); -1 after the "already exists" message above.
int checkArchiveFileFree(const std::string& directory);

// Creates the archive file at `path`, which must not exist yet, mode 0600 whatever the
// umask, never following a link. Null after the message ("already exists", or "Failed to
// open file <path>") when it cannot be made.
FILE* createArchiveFile(const std::string& path);
// The same as a descriptor open for reading and writing, or -1 after the message.
int createArchiveDescriptor(const std::string& path);

// `directory` + "/archive.zip", as carving names the archive file.
std::string archiveFilePath(const std::string& directory);
