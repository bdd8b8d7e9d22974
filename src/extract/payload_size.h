#pragma once

#include <cstdint>
#include <string>

// What the central directory of a ZIP archive records about its entries' sizes.
struct RecordedSizes {
  std::int64_t compressed = 0;    // the entries' data as stored: about the archive's size
  std::int64_t uncompressed = 0;  // the payload once unpacked
};

// Sums the sizes recorded for every entry of the ZIP archive in `path`, which may also be
// a whole package, whose archive lies before the trailer. false when no archive can be
// read there; prints nothing.
bool readRecordedSizes(const std::string& path, RecordedSizes& sizes);
