#pragma once

#include <string>
#include <vector>

// Where packaged programs said they ran: the rest of each line of `out` that begins with
// `marker` ("pwd=", "pwd:"), in order.
std::vector<std::string> reportedDirs(const std::string& out, const std::string& marker);

// The last of them, or empty when the program did not run.
std::string reportedDir(const std::string& out, const std::string& marker);
