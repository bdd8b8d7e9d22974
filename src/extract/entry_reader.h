#pragma once

#include <minizip/unzip.h>

#include <cstdint>

#include "extract/archive_directory.h"
#include "extract/entry_data.h"
#include "extract/zstd_data.h"

// The data of one entry read as a stream, whatever its method: minizip's own stream for
// stored and deflated entries, the Zstandard stream (zstd_data.h) for method 93, which
// minizip does not open. The one place that chooses between them; the stub's walk and
// the generator's verify and checks read every entry through it, with minizip's codes.

// Where the archive lies, for the entries minizip does not read: a descriptor of the
// file that holds it, from byte `start` on (0 for an archive file of its own).
struct ArchiveFile {
  int descriptor = -1;
  FileArrival* arrival = nullptr;
  std::uint64_t start = 0;
};

struct EntryReader {
  unzFile archive = nullptr;
  bool zstd = false;
  ZstdStream stream;
  std::uint64_t dataPosition = 0;  // of a Zstandard entry, in the archive
  bool misplaced = false;          // after a failed open: the data is not where the check placed it
  EntryScratch ownScratch;         // when the caller lends none
};

// True for the methods an entry reader decodes: stored, deflated and Zstandard.
bool isReadableMethod(std::uint64_t method);

// Opens the data of the entry `archive` stands on, read as `info`, record `index` of the
// checked `directory`, and makes sure it lies where the check placed it. `scratch` lends
// its decoder and buffers to a Zstandard entry (nullptr: the reader's own).
// UNZ_OK: open; close it with closeEntryReader. UNZ_BADZIPFILE: the entry is encrypted,
// of a method the reader lacks, its local header does not match, or its data is not where
// the check placed it; else minizip's code from opening it. Nothing needs closing then.
// Prints nothing.
int openEntryReader(unzFile archive, const unz_file_info64& info, const ArchiveDirectory& directory,
                    std::uint64_t index, const ArchiveFile& file, EntryScratch* scratch, EntryReader& reader);

// Where the open entry's data begins in the archive.
std::uint64_t entryReaderDataPosition(const EntryReader& reader);

// As unzReadCurrentFile: the count of bytes given, 0 at the end, or a negative code.
int readEntryReader(EntryReader& reader, void* buffer, unsigned size);

// As unzCloseCurrentFile: UNZ_CRCERROR when all recorded bytes were read and their CRC-32
// is not the recorded one; UNZ_OK otherwise, or minizip's code. Releases what the reader
// made for itself.
int closeEntryReader(EntryReader& reader);
