#include "common/shell_context.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* nameOf(ShellContext context) {
  switch (context) {
    case ShellContext::UNQUOTED: return "UNQUOTED";
    case ShellContext::SINGLE_QUOTED: return "SINGLE_QUOTED";
    case ShellContext::DOUBLE_QUOTED: return "DOUBLE_QUOTED";
    case ShellContext::COMMENT: return "COMMENT";
    case ShellContext::BACKQUOTED: return "BACKQUOTED";
    case ShellContext::UNFOLLOWED: return "UNFOLLOWED";
    case ShellContext::ESCAPED: return "ESCAPED";
  }
  return "?";
}

// Where the "@" of each command text stands; the text follows "/dir/" in its run form.
TEST(ShellContext, WhereTheMarkStands) {
  struct Case {
    const char* text;
    ShellContext expected;
  } cases[] = {
      {"t @", ShellContext::UNQUOTED},
      {"t '@'", ShellContext::SINGLE_QUOTED},
      {"t 'a\\'@", ShellContext::UNQUOTED},  // no escape between single quotes
      {"t 'a'\\''@'", ShellContext::SINGLE_QUOTED},
      {"t \"@\"", ShellContext::DOUBLE_QUOTED},
      {"t \"a\\\"@\"", ShellContext::DOUBLE_QUOTED},
      {"t \"a\\\\\"@", ShellContext::UNQUOTED},
      {"t \"'\"@", ShellContext::UNQUOTED},
      {"t '\"'@", ShellContext::UNQUOTED},
      {"t \\'@", ShellContext::UNQUOTED},
      {"t \\\"@", ShellContext::UNQUOTED},
      {"t \\@", ShellContext::ESCAPED},
      {"t \"\\@\"", ShellContext::ESCAPED},
      {"t $@", ShellContext::ESCAPED},
      {"t \"$@\"", ShellContext::ESCAPED},
      {"t ${HOME}@", ShellContext::UNQUOTED},
      {"t \"${HOME}@\"", ShellContext::DOUBLE_QUOTED},
      {"t ${HOME:-x} @", ShellContext::UNFOLLOWED},
      {"t ${#HOME} @", ShellContext::UNFOLLOWED},
      // Comments begin where a word begins, and end with the line.
      {"t # @", ShellContext::COMMENT},
      {"t;# @", ShellContext::COMMENT},
      {"t a#@", ShellContext::UNQUOTED},
      {"#@", ShellContext::UNQUOTED},  // the run form glues the text to "/dir/"
      {"t $# @", ShellContext::UNQUOTED},
      {"t # ' \n@", ShellContext::UNQUOTED},
      {"t \\\n# @", ShellContext::COMMENT},  // a line continuation vanishes
      {"t a\\\n#@", ShellContext::UNQUOTED},
      {"t \"#\" @", ShellContext::UNQUOTED},
      {"t \\\n \\\n#@", ShellContext::COMMENT},
      {"t (x)#@", ShellContext::UNFOLLOWED},
      // Backquotes end at the next backquote that no backslash escapes.
      {"t `x @`", ShellContext::BACKQUOTED},
      {"t `x '` @", ShellContext::UNQUOTED},
      {"t `x \\` @`", ShellContext::BACKQUOTED},
      {"t \"`x`@\"", ShellContext::DOUBLE_QUOTED},
      {"t '`' @", ShellContext::UNQUOTED},
      // Command substitution outside double quotes is quoted as outside.
      {"t $(x '@')", ShellContext::SINGLE_QUOTED},
      {"t $(x) @", ShellContext::UNQUOTED},
      {"t $(# @\n)", ShellContext::COMMENT},
      {"t \"$(x)\" @", ShellContext::UNFOLLOWED},
      {"t $((1)) @", ShellContext::UNFOLLOWED},
      {"t; ((1)) @", ShellContext::UNFOLLOWED},
      {"t $[1] @", ShellContext::UNFOLLOWED},
      {"t \"$[\" @", ShellContext::UNFOLLOWED},
      {"t $( (x) ) '@'", ShellContext::SINGLE_QUOTED},
      {"t $'x' @", ShellContext::UNFOLLOWED},
      {"t $\"x\" @", ShellContext::UNFOLLOWED},
      {"t \"$\" @", ShellContext::UNQUOTED},
      {"t <<E\n@\nE", ShellContext::UNFOLLOWED},
      {"t <x @", ShellContext::UNQUOTED},
      {"t '<<' \"<<\" @", ShellContext::UNQUOTED},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    EXPECT_STREQ(nameOf(shellContextAt(text, text.find('@'))), nameOf(c.expected)) << text;
  }
}

// dash joins the two characters of "<<", "$(", "$((" across a line continuation, as it
// does everywhere outside single quotes and comments; the scan must not read them apart.
TEST(ShellContext, ALineContinuationDoesNotSplitATwoCharacterConstruct) {
  struct Case {
    const char* text;
    ShellContext notThis;  // how the text would be misread with the continuation taken apart
  } cases[] = {
      {"t <\\\n<E\n@\nE", ShellContext::UNQUOTED},        // a here-document's body
      {"t $(\\\n(@))", ShellContext::UNQUOTED},           // arithmetic
      {"t \"$\\\n(x @)\"", ShellContext::DOUBLE_QUOTED},  // command substitution in "..."
      {"t \"$\\\n(x \"@\")\"", ShellContext::UNQUOTED},   // and a quoted word inside it
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    EXPECT_STRNE(nameOf(shellContextAt(text, text.find('@'))), nameOf(c.notThis)) << text;
  }
}

}  // namespace
