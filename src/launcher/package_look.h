#pragma once

#include "common/run_settings.h"
#include "launcher/launch_options.h"
#include "launcher/package_check.h"

// What a customer asks of a package without running it: --sfx-help, --sfx-list and
// --sfx-check. The package is only read, through the stub's own image: nothing runs, no
// directory is made and no file is written, so they work on a read-only file system and
// leave /tmp as it was.

// True when the command line asked for one of them; the run then does that instead.
bool isLookOnly(const LaunchOptions& options);

// Does what was asked, in the order help, list, check; the check is checkOwnPackage's,
// with `checkSignature` and the run's `settings`. The exit status: 0 when each succeeded,
// else 252 after its "-E- " line (a package that cannot be read, an archive that is not
// intact, a signature that does not hold).
int lookAtPackage(const LaunchOptions& options, PackageSignatureCheck checkSignature, const RunSettings& settings);
