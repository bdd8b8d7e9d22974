#pragma once

#include <memory>
#include <string>
#include <vector>

#include "package/background_copy.h"

// What carving leaves for the rest of the run.
struct PackageInfo {
  // Set right after archive.zip was created, before its first byte is copied; never
  // cleared again. With --sfx-extract-dir the clean-up deletes archivePath exactly then.
  bool archiveWritten = false;
  // The working directory followed by "/archive.zip"; set just before the creation is
  // tried, so it names the file even when creating it failed.
  std::string archivePath;
  // The text of the trailer's command section.
  std::string commandTemplate;
  // The text of each extra-tool section, in the order read: the stored commands, before
  // expansion gives them their run and display forms.
  std::vector<std::string> extraToolCommands;
  // The copy of the archive while a thread of its own still makes it (carveArchiveAhead);
  // empty when the archive was copied whole before carving returned.
  std::shared_ptr<BackgroundCopy> copy;
  // Set when carving failed because the file ends before a whole package (see
  // PackageLayout::endsTooSoon), or delivered fewer archive bytes than its trailer
  // records; `packageSize` is the file's size in bytes, once carving has read it.
  bool cutShort = false;
  long long packageSize = -1;
};
