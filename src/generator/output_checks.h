#pragma once

#include <string>
#include <vector>

// An input file of create, named by the option that gave it.
struct NamedInput {
  const char* option;  // "--stub", "--zip", "--ca-bundle"
  std::string path;    // empty: not given
};

// Refuses an output path that would replace something other than an earlier package:
// an existing entry that is not a regular file (a directory, FIFO, device, socket or
// symbolic link; it is never touched), or one of `inputs` under any name, hard links and
// links included (compared by device and inode).
// 0: the output may be written. -1: one message written.
int checkOutputPath(const std::string& outputPath, const std::vector<NamedInput>& inputs);
