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
  bool unixHost = true;  // version made by: Unix (3) or MS-DOS (0)
  std::string password;  // non-empty: the entry is encrypted with it
};

// Writes a ZIP file at `path` holding `entries` in order. false (with a test failure
// added) when minizip reports an error.
bool writeZip(const std::string& path, const std::vector<ZipEntrySpec>& entries);
