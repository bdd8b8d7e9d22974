// Placeholder until carving is built: every run fails cleanly.
#include "package/carve_archive.h"

#include "common/messages.h"
#include "package/package_layout.h"

int readPackageLayout(FILE*, const char* packagePath, PackageLayout&) {
  printError("Reading the layout of '%s' is not built yet\n", packagePath);
  return -2;
}

int carveArchive(const std::string& packagePath, const std::string&, PackageInfo&) {
  printError("Carving the archive out of '%s' is not built yet\n", packagePath.c_str());
  return -2;
}
