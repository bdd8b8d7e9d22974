#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One entry of a test archive, written with minizip's own zip API.
struct ZipEntrySpec {
  std::string name;
  std::string bytes;
  std::uint32_t unixMode = 0100644;  // type and permission bits; goes to external_fa >> 16
  // Local date and time recorded for the entry.
  int year = 2021, month = 6, day = 15, hour = 12, minute = 30, second = 10;  // month 1..12
  bool deflate = true;
  bool zip64 = false;
  bool unixHost = true;             // version made by: Unix (3) or MS-DOS (0)
  std::string password;             // non-empty: the entry is encrypted with it
  std::uint32_t dosAttributes = 0;  // the low byte of the external attributes (0x10: a directory)
  std::string localExtra;           // extra fields of its local header, as they stand
  std::string centralExtra;         // and of its central record
};

// One extra field: its id, its length and `data`.
std::string extraField(std::uint16_t id, const std::string& data);

// An entry named `name` holding `bytes` with type and permission bits `mode`, every other
// field at its default.
ZipEntrySpec fileEntry(const std::string& name, const std::string& bytes, std::uint32_t mode = 0100644);
// fileEntry, its data stored rather than deflated.
ZipEntrySpec storedEntry(const std::string& name, const std::string& bytes, std::uint32_t mode = 0100644);

// `size` bytes that deflate cannot shrink, the same for the same seed.
std::string noiseBytes(std::size_t size, std::uint32_t seed);

// Writes a ZIP file at `path` holding `entries` in order. false (with a test failure
// added) when minizip reports an error.
bool writeZip(const std::string& path, const std::vector<ZipEntrySpec>& entries);

// The bytes of a ZIP file holding `entries`, written with writeZip at `scratchPath` and
// removed again.
std::string zipBytes(const std::string& scratchPath, const std::vector<ZipEntrySpec>& entries);

// Archives whose structure is damaged, each made by editing the bytes of a good archive
// that writeZip wrote (no zip64 records, no comment) from three entries: any program
// first, then the two twins of twinEntries(), files of equal size and name length with the
// same bytes, so that minizip unpacks each damaged form without a complaint of its own.
// `reason` is what the structure check says, after "the archive is not intact: ".
struct StructureFault {
  const char* what;
  std::string (*damage)(std::string zip);
  std::string reason;
};
const std::vector<StructureFault>& structureFaults();

constexpr char TWIN_FIRST[] = "twin-1.dat";
constexpr char TWIN_SECOND[] = "twin-2.dat";
constexpr std::size_t TWIN_SIZE = 5000;
// `program`, then the twins.
std::vector<ZipEntrySpec> twinEntries(const ZipEntrySpec& program);

// Rewrites the end of a writeZip archive into zip64 end records (the zip64 end record,
// its locator, and an end record that defers to them) whose counts say `count`.
std::string withZip64End(const std::string& zip, std::uint64_t count);

// One run of Info-ZIP zip: `zip -q OPTIONS ZIP FILES`, with `input` on standard input.
struct InfoZipRun {
  std::vector<std::string> options;
  std::vector<std::string> files;
  std::string input;
};
// The bytes of the archive at `zipPath` (made afresh) after the `runs`, each started in
// `dir`; a test failure when one fails.
std::string infoZipBytes(const std::string& zipPath, const std::string& dir, const std::vector<InfoZipRun>& runs);
