#pragma once

#include "launcher/launch_options.h"

// The running image of the stub. The package is read through it, never through the path
// it names: that path may stand for another file by the time it is opened.
constexpr char OWN_IMAGE_PATH[] = "/proc/self/exe";

// Captures the start directory and the stub's own path (the text OWN_IMAGE_PATH links
// to, for messages) into `options`, clears the device and the four flags. 0, or 252
// after a "-E- " message.
int captureLaunchContext(LaunchOptions& options);
