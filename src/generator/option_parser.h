#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One option of a generator command, and where its value goes.
struct OptionRow {
  const char* longName;  // without the leading "--"
  char shortName;        // 0: none
  std::string* text;     // the value's home; null for a flag
  bool* given;           // set when the option appears; a flag's only result
  // A value option that may appear more than once: each value appended, in order.
  std::vector<std::string>* values = nullptr;
};

// Parses argv[first..argc-1] the GNU way: "--name value", "--name=value", "-x value",
// "-xvalue", flags alone or in clusters ("-qv"), operands anywhere, and everything
// after "--" taken as an operand. A row may appear once, but for one with `values`.
//  0: every value stored, every flag set, the operands in their order in `operands`.
// -1: an unknown or repeated option, a missing value, or a value given to a flag; one
//     "-E- COMMAND: ..." line written.
int parseOptions(const char* command, int argc, char** argv, int first, const OptionRow* rows, std::size_t rowCount,
                 std::vector<std::string>& operands);
