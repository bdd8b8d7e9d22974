// The entry point of a trusting stub: it runs only packages signed by one of the keys in
// its key table, which its build or `kuv_fwsfx_gen trust` filled (the template stub's is
// empty). The table is defined by a source file the build writes.
#include "common/messages.h"
#include "launcher/run_sequence.h"
#include "package/carve_signed_archive.h"
#include "package/trusted_key_table.h"

// Defined by the generated source, in a translation unit of its own: this one cannot
// see its bytes, so nothing here is folded from the template's empty table.
extern const KeyTableImage STUB_KEY_TABLE;

namespace {

// The keys of this stub's own table in `keys`: 0, or SIGNATURE_REFUSED after its one line
// when the table is damaged or empty (a template stub), so that nothing is run or checked.
int keysOfOwnTable(const std::string& packagePath, TrustedKeys& keys) {
  // The keys are the ones mapped from this stub's image: whoever could change them there
  // could change the code reading them as well.
  if (keysOfTable(STUB_KEY_TABLE, keys) != KeyTableState::GOOD) {
    printError(
        "Package '%s' is refused: this stub's table of trusted keys is damaged; make the stub again with "
        "kuv_fwsfx_gen trust\n",
        packagePath.c_str());
    return SIGNATURE_REFUSED;
  }
  if (keys.count == 0) {
    // "trusts no key yet": fixed wording, which the generator's messages repeat.
    printError(
        "Package '%s' is refused: this stub trusts no key yet; make a trusting stub with "
        "kuv_fwsfx_gen trust --key NAME.pub -o STUB\n",
        packagePath.c_str());
    return SIGNATURE_REFUSED;
  }
  return 0;
}

CarveOutcome carveTrustedPackage(const std::string& imagePath, const std::string& packagePath,
                                 const std::string& directory, PackageInfo& info, const RunSettings& settings) {
  TrustedKeys keys;
  if (keysOfOwnTable(packagePath, keys) != 0) {
    return CarveOutcome::REFUSED;
  }
  return carveSignedArchive(imagePath, packagePath, directory, info, keys, settings);
}

int checkTrustedSignature(const std::string& imagePath, const std::string& packagePath, const RunSettings& settings) {
  TrustedKeys keys;
  const int result = keysOfOwnTable(packagePath, keys);
  return result != 0 ? result : checkSignedPackage(imagePath, packagePath, keys, settings);
}

}  // namespace

int main(int argc, char** argv) {
  return runPackage(argc, argv, carveTrustedPackage, checkTrustedSignature);
}
