// sfx_carve_tool PACKAGE DIRECTORY: carves the archive of PACKAGE into DIRECTORY/archive.zip
// and exits with carving's result negated (0 on success).
#include <cstdio>

#include "package/carve_archive.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PACKAGE DIRECTORY\n", argv[0]);
    return 2;
  }
  PackageInfo info;
  return -carveArchive(argv[1], argv[2], info);
}
