#pragma once

#include <string>

// The SHA-256 of the whole file at `path`, as 64 lower-case hexadecimal digits, the form
// sha256sum prints and download pages publish.
//  0: `hex` set. -1: the file cannot be read; one message written.
int sha256OfFile(const std::string& path, std::string& hex);
