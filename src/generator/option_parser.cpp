#include "generator/option_parser.h"

#include <cstring>

#include "common/messages.h"

namespace {

// How the option was written, for messages: "--name" or "-x".
std::string spelling(const OptionRow& row, bool asLong) {
  return asLong ? std::string("--") + row.longName : std::string("-") + row.shortName;
}

// Stores one occurrence. `inlineValue` is the text after "=" or after the short
// letter, or null; a value option without one takes the next argument.
int takeOption(const char* command, const OptionRow& row, bool asLong, const char* inlineValue, int argc, char** argv,
               int& i, std::vector<bool>& seen, std::size_t which) {
  std::string name = spelling(row, asLong);
  if (seen[which] && row.values == nullptr) {
    printError("%s: %s given twice\n", command, name.c_str());
    return -1;
  }
  seen[which] = true;
  std::string* home = row.text;
  if (row.values != nullptr) {
    row.values->emplace_back();
    home = &row.values->back();
  }
  if (home == nullptr) {
    if (inlineValue != nullptr) {
      printError("%s: %s takes no value\n", command, name.c_str());
      return -1;
    }
  } else if (inlineValue != nullptr) {
    *home = inlineValue;
  } else if (i + 1 < argc) {
    *home = argv[++i];
  } else {
    printError("%s: %s needs a value\n", command, name.c_str());
    return -1;
  }
  if (row.given != nullptr) {
    *row.given = true;
  }
  return 0;
}

// Takes the long option `argument` ("--name" or "--name=value").
//  0: stored. -1: unknown, or refused by takeOption; one message written.
int takeLongOption(const char* command, const char* argument, int argc, char** argv, int& i, const OptionRow* rows,
                   std::size_t rowCount, std::vector<bool>& seen) {
  const char* name = argument + 2;
  const char* equals = std::strchr(name, '=');
  std::size_t length = equals == nullptr ? std::strlen(name) : static_cast<std::size_t>(equals - name);
  std::size_t which = 0;
  while (which < rowCount &&
         (std::strlen(rows[which].longName) != length || std::strncmp(rows[which].longName, name, length) != 0)) {
    ++which;
  }
  if (which == rowCount) {
    printError("%s: unknown option '%.*s'\n", command, static_cast<int>(length + 2), argument);
    return -1;
  }
  return takeOption(command, rows[which], true, equals == nullptr ? nullptr : equals + 1, argc, argv, i, seen, which);
}

// Takes the cluster of short options `argument` ("-qv", "-ofile"); a value option takes
// the rest of it, or the next argument.
//  0: stored. -1: unknown, or refused by takeOption; one message written.
int takeShortOptions(const char* command, const char* argument, int argc, char** argv, int& i, const OptionRow* rows,
                     std::size_t rowCount, std::vector<bool>& seen) {
  for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
    std::size_t which = 0;
    while (which < rowCount && rows[which].shortName != *letter) {
      ++which;
    }
    if (which == rowCount) {
      printError("%s: unknown option '-%c'\n", command, *letter);
      return -1;
    }
    bool takesValue = rows[which].text != nullptr || rows[which].values != nullptr;
    const char* rest = takesValue && letter[1] != '\0' ? letter + 1 : nullptr;
    if (takeOption(command, rows[which], false, rest, argc, argv, i, seen, which) != 0) {
      return -1;
    }
    if (takesValue) {
      break;
    }
  }
  return 0;
}

}  // namespace

int parseOptions(const char* command, int argc, char** argv, int first, const OptionRow* rows, std::size_t rowCount,
                 std::vector<std::string>& operands) {
  std::vector<bool> seen(rowCount, false);
  for (int i = first; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--") == 0) {
      for (++i; i < argc; ++i) {
        operands.emplace_back(argv[i]);
      }
      break;
    }
    if (argument[0] != '-' || argument[1] == '\0') {
      operands.emplace_back(argument);  // "-" alone is an operand, as for most tools
      continue;
    }
    const int taken = argument[1] == '-' ? takeLongOption(command, argument, argc, argv, i, rows, rowCount, seen)
                                         : takeShortOptions(command, argument, argc, argv, i, rows, rowCount, seen);
    if (taken != 0) {
      return -1;
    }
  }
  return 0;
}
