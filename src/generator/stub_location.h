#pragma once

#include <string>

// Where an installed generator keeps its stub: relative to the directory of the running
// executable (bin/../lib/kuv_fwsfx/sfx_stub), so an installed tree can be moved whole.
// The path, or an empty text when the generator's own path cannot be read.
std::string installedStubPath();

// The template stub installed beside it (bin/../lib/kuv_fwsfx/sfx_stub_template), which
// `trust` fills; empty as above.
std::string installedTemplatePath();
