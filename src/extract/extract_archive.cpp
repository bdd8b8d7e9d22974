// Placeholder until extraction is built.
#include "extract/extract_archive.h"

#include "common/messages.h"

int extractArchive(const PackageInfo&, const std::string&) {
  printError("Extraction is not built yet\n");
  return 1;
}
