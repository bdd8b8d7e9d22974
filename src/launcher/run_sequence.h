#pragma once

#include <string>

#include "common/run_settings.h"
#include "launcher/package_check.h"
#include "package/carve_archive.h"
#include "package/package_info.h"

// How a run carves its package: carveArchiveAhead, or in a stub with trusted keys a carve
// that checks the package's signature on the way (the default stub never refers to it,
// so it links none of that code); its outcome. `settings` are the run's, decided before it carves.
using PackageCarver = CarveOutcome (*)(const std::string& imagePath, const std::string& packagePath,
                                       const std::string& directory, PackageInfo& info, const RunSettings& settings);

// One run of the stub from entry to exit: the phases in their order, the common finish
// and the exit status (252 for the stub's own failures). `checkSignature` is what
// --sfx-check runs first on a stub with trusted keys.
int runPackage(int argc, const char* const* argv, PackageCarver carve = carveArchiveAhead,
               PackageSignatureCheck checkSignature = nullptr);
