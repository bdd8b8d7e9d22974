#pragma once

#include <string>

// Whether nobody but root and the effective user can change what the absolute `path`
// leads to. The commands reach the extracted program by its absolute path, through the
// shell, so whoever may rename a directory on that path, or replace a link on it, could
// have their own program run in its place. Trusted means: every directory the path passes
// through, the links on it and in their targets followed, belongs to root or the
// effective user and is writable by no one else unless it has the sticky bit; every such
// link belongs to root or the effective user.
// 0: trusted. -1: one "-E- " line on standard error has named `path`, the part at fault
// and what to do.
int checkTrustedPath(const std::string& path);
