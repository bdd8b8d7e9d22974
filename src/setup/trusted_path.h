#pragma once

#include <string>

// Where checkTrustedPath found a path to lead.
struct TrustedPathEnd {
  // The path without links, ".." or "." that names what the checked path names: every
  // directory on it was checked.
  std::string resolved;
  // A link on /proc lay on the way (/proc/self/cwd, /dev/fd/3 through /proc/self/fd): the
  // path means what it means to the process that looks it up, so to the commands' shell
  // another directory than to the stub, or none. Use `resolved` instead.
  bool throughProcessLink = false;
};

// Whether nobody but root and the effective user can change what the absolute `path`
// leads to. The commands reach the extracted program by its absolute path, through the
// shell, so whoever may rename a directory on that path, or replace a link on it, could
// have their own program run in its place. Trusted means: every directory the path passes
// through, the links on it and in their targets followed, belongs to root or the
// effective user and is writable by no one else unless it has the sticky bit; every such
// link belongs to root or the effective user.
// 0: trusted; `end` says where it leads. A path through a link on /proc is trusted only
//    when `end.resolved` names the very directory that `path` names: the text such a link
//    shows may lead elsewhere (a removed directory's name with " (deleted)" after it).
// -1: one "-E- " line on standard error has named `path`, the part at fault and what to
//    do.
int checkTrustedPath(const std::string& path, TrustedPathEnd& end);
