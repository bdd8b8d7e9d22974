#include "generator/placeholder_checks.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "common/messages.h"
#include "common/placeholders.h"
#include "common/shell_context.h"
#include "generator/warnings.h"

namespace {

CommandKind kindOf(bool mainCommand) {
  return mainCommand ? CommandKind::MAIN : CommandKind::EXTRA_TOOL;
}

// The names as the warning about a mistyped one lists them: the main command's, then
// "and, in --extra-tool," the extra-tool command's.
std::string placeholderNames() {
  std::string main;
  std::string extraTool;
  for (const Placeholder& placeholder : PLACEHOLDERS) {
    std::string& names = placeholder.command == CommandKind::MAIN ? main : extraTool;
    names += (names.empty() ? "" : ", ") + std::string(placeholder.name);
  }
  return main + " and, in --extra-tool, " + extraTool;
}

const char* whereItStands(ShellContext context) {
  switch (context) {
    case ShellContext::SINGLE_QUOTED:
      return "inside single quotes";
    case ShellContext::DOUBLE_QUOTED:
      return "inside double quotes";
    case ShellContext::BACKQUOTED:
      return "inside backquotes";
    case ShellContext::ESCAPED:
      return "after a backslash or a '$'";
    case ShellContext::COMMENT:
      return "in a comment";
    case ShellContext::UNFOLLOWED:
      return "behind a construct the stub does not fill placeholders after (such as $((, ${...}, <<, a line "
             "continuation or an alias)";
    default:
      return "bare";
  }
}

// True for the bytes that end a shell word outside quotes: blanks, tabs, line ends and
// the operator characters ; & | ( ) < >.
bool separatesShellWords(char c) {
  return c != '\0' && std::strchr(" \t\n;&|()<>", c) != nullptr;
}

// The blank-separated stretch of `command` around `position`, for showing in a message.
std::string wordAround(const std::string& command, std::size_t position) {
  std::size_t begin = command.find_last_of(" \t\n", position);
  begin = begin == std::string::npos ? 0 : begin + 1;
  std::size_t end = command.find_first_of(" \t\n", position);
  return command.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

char byteAt(const std::string& text, std::size_t at) {
  return at < text.size() ? text[at] : '\0';
}

bool isNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
}

// A name with case and punctuation taken away: "%Current_Dir%" and "%current-dir%" meet.
std::string folded(const std::string& name) {
  std::string result;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return result;
}

std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// True when `name` (the text after a '%') is near enough to a placeholder's name to be
// a slip: another case or punctuation, a beginning of it, or a letter or two off. Short
// names stay out, so the shell's and date's "%d", "%s" or "%Y" pass.
bool looksLikePlaceholderName(const std::string& name) {
  std::string candidate = folded(name);
  if (candidate.size() < 3) {
    return false;
  }
  for (const Placeholder& placeholder : PLACEHOLDERS) {
    std::string known = folded(placeholder.name);
    std::size_t allowed = known.size() >= 6 ? 2 : 1;
    if (known.compare(0, candidate.size(), candidate) == 0 || editDistance(candidate, known) <= allowed) {
      return true;
    }
  }
  return false;
}

int warnAboutMistypedPlaceholders(const char* what, const std::string& command) {
  int warnings = 0;
  std::size_t position = command.find('%');
  while (position != std::string::npos) {
    std::size_t end = position + 1;
    while (end < command.size() && isNameCharacter(command[end])) {
      ++end;
    }
    bool closed = end < command.size() && command[end] == '%';
    std::string written = command.substr(position, end - position + (closed ? 1 : 0));
    bool known = std::any_of(std::begin(PLACEHOLDERS), std::end(PLACEHOLDERS),
                             [&written](const Placeholder& placeholder) { return written == placeholder.name; });
    if (!known && looksLikePlaceholderName(command.substr(position + 1, end - position - 1))) {
      printWarning("%s: '%s' looks like a mistyped placeholder and stays as written; the placeholders are %s\n", what,
                   written.c_str(), placeholderNames().c_str());
      ++warnings;
    }
    // A closing '%' opens nothing; a lone '%' may stand before a placeholder.
    position = command.find('%', closed && end > position + 1 ? end + 1 : end);
  }
  return warnings;
}

}  // namespace

bool checkPlaceholdersBare(const char* what, const std::string& command, bool mainCommand) {
  bool bare = true;
  for (const Placeholder& expanded : PLACEHOLDERS) {
    if (expanded.command != kindOf(mainCommand)) {
      continue;
    }
    const char* placeholder = expanded.name;
    const std::size_t length = std::strlen(placeholder);
    for (std::size_t at = command.find(placeholder); at != std::string::npos;
         at = command.find(placeholder, at + length)) {
      // The stub reads the command with the same scan: what stands bare here is filled in
      // as one word there.
      const ShellContext context = shellContextAt(command, at);
      if (context == ShellContext::UNQUOTED && byteAt(command, at + length) != '#') {
        continue;
      }
      if (context == ShellContext::UNQUOTED) {
        // The stub fills in nothing behind such a "#": once the placeholder is filled in,
        // it can begin a comment that the text written before did not reckon with.
        printError(
            "%s: the placeholder %s has a '#' directly behind it, which can begin a comment once the text "
            "is filled in; put a blank between them or the '#' in quotes\n",
            what, placeholder);
        bare = false;
        continue;
      }
      printError(
          "%s: the placeholder %s stands %s, where the text filled in could run as shell code; the stub "
          "quotes that text itself, so write %s bare, outside any quotes\n",
          what, placeholder, whereItStands(context), placeholder);
      bare = false;
    }
  }
  return bare;
}

int warnAboutPlaceholders(const char* what, const std::string& command, bool mainCommand) {
  int warnings = warnAboutMistypedPlaceholders(what, command);
  if (mainCommand && command.find(ARGV_PLACEHOLDER) == std::string::npos) {
    printWarning(
        "%s: the template has no %s, so the arguments a user gives the package reach no program; "
        "write %s where the program takes them\n",
        what, ARGV_PLACEHOLDER, ARGV_PLACEHOLDER);
    ++warnings;
  }
  for (const Placeholder& placeholder : PLACEHOLDERS) {
    if (placeholder.command != kindOf(mainCommand) || placeholder.severalWords == nullptr) {
      continue;
    }
    const std::size_t length = std::strlen(placeholder.name);
    for (std::size_t at = command.find(placeholder.name); at != std::string::npos;
         at = command.find(placeholder.name, at + length)) {
      bool joinedBefore = at > 0 && !separatesShellWords(command[at - 1]);
      bool joinedAfter = at + length < command.size() && !separatesShellWords(command[at + length]);
      if (joinedBefore || joinedAfter) {
        printWarning("%s: %s is joined to other text in '%s'; it fills in %s, so give it a word of its own\n", what,
                     placeholder.name, wordAround(command, at).c_str(), placeholder.severalWords);
        ++warnings;
      }
    }
  }
  for (const Placeholder& placeholder : PLACEHOLDERS) {
    if (placeholder.command == kindOf(mainCommand) || command.find(placeholder.name) == std::string::npos) {
      continue;
    }
    if (mainCommand) {
      printWarning("The template uses %s, which only the extra-tool command expands; it stays as written\n",
                   placeholder.name);
    } else {
      printWarning("The extra-tool command uses %s, which only the main command expands; it stays as written\n",
                   placeholder.name);
    }
    ++warnings;
  }
  return warnings;
}
