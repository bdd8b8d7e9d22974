#pragma once

#include "launcher/launch_options.h"

// Captures the start directory and the stub's own path into `options`, clears
// deviceOption and the four flags. 0, or 252 after a "-E- " message.
int captureLaunchContext(LaunchOptions& options);
