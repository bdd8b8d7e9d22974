#pragma once

#include <cstdint>
#include <string>

// minizip's zip writer (1.1) writes the zip64 end records only when the central
// directory starts beyond 4 GiB; with more than 65,534 entries in a smaller archive it
// writes a count of 0xffff and readers see the wrong number of entries. This replaces
// the plain end record at the end of the archive open as `archiveFd` (for reading and
// writing; written without a comment) by the zip64 end record, its locator and a plain
// end record that points to them. `archiveName` names it in messages.
//  0: done, or nothing to do (few entries, or minizip wrote the zip64 records itself).
// -1: the file could not be read or rewritten; one message written.
int addZip64EndRecords(int archiveFd, const std::string& archiveName, std::uint64_t entryCount);
