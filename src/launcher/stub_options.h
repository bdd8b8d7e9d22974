#pragma once

#include <string>

// The options the stub takes for itself. They all begin with STUB_OPTION_PREFIX, which
// the stub reserves: an argument that begins with it is one of these or is refused, never
// handed on to the program, so that a mistyped option cannot run the update it was meant
// to hold back. The parser, the refusal and --sfx-help all read STUB_OPTIONS.

constexpr char STUB_OPTION_PREFIX[] = "--sfx-";

enum class StubOption {
  NO_PAUSE,     // accepted, does nothing
  EXTRACT_DIR,  // takes a value: the next argument, or the text after "="
  EXTRACT_ONLY,
  LIST,  // look at the package instead of running it
  CHECK,
  HELP,
};

struct StubOptionRow {
  StubOption option;
  const char* name;   // the whole word, "--sfx-extract-dir"
  const char* value;  // the value's name in the help ("DIR"); nullptr for a flag
  const char* help;   // its lines in --sfx-help, "\n" between them, none at the end
};

extern const StubOptionRow STUB_OPTIONS[];
extern const std::size_t STUB_OPTION_COUNT;

// The row `argument` names: the option's word exactly or, for one that takes a value,
// the word, "=" and the value, which `inlineValue` then points to (nullptr otherwise).
// nullptr when it names none.
const StubOptionRow* findStubOption(const char* argument, const char*& inlineValue);

// True when `argument` begins with STUB_OPTION_PREFIX.
bool hasStubOptionPrefix(const char* argument);

// "--sfx-extract-dir DIR, ..., --sfx-check and --sfx-help": every option in table order,
// for the refusal of one that is none of them.
std::string stubOptionList();

// Writes --sfx-help to standard output: every option of the stub with what it does, what
// -h, -v and -d do (they are handed on, and the program runs), the exit statuses and the
// version line. The fixed options block of -h (printOptionsHelp) is another text.
void printStubHelp();
