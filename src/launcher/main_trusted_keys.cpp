// The entry point of a stub built with trusted public keys: it runs only packages signed
// by one of them. The keys come from a source file the build writes from the .pub files.
#include "launcher/run_sequence.h"
#include "package/carve_signed_archive.h"
#include "package/trusted_keys.h"

// Defined by the generated source.
extern const TrustedKeys BUILT_IN_TRUSTED_KEYS;

namespace {

int carveTrustedPackage(const std::string& imagePath, const std::string& packagePath, const std::string& directory,
                        PackageInfo& info, const RunSettings& settings) {
  return carveSignedArchive(imagePath, packagePath, directory, info, BUILT_IN_TRUSTED_KEYS, settings);
}

}  // namespace

int main(int argc, char** argv) {
  return runPackage(argc, argv, carveTrustedPackage);
}
