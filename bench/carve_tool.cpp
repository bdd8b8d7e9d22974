// sfx_carve_tool PACKAGE DIRECTORY: carves the archive of PACKAGE into DIRECTORY/archive.zip
// and exits with carving's result negated (0 on success). The archive.zip of the last run
// goes first, since carving creates the file anew and refuses one that stands there.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "package/carve_archive.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PACKAGE DIRECTORY\n", argv[0]);
    return 2;
  }
  PackageInfo info;
  (void)unlink((std::string(argv[2]) + "/archive.zip").c_str());  // none there the first time
  return -carveArchive(argv[1], argv[2], info);
}
