// Arguments, a start directory, an extraction directory, a device value and two command
// templates from arbitrary bytes, through the real command-line parser and template
// expansion; both run forms then run through the real /bin/sh, each naming a program that
// reports the words it received. Every value must arrive as the words the template's
// quoting gives it and nothing may run but that program: a value that reaches the shell
// as code shows as an unexpected word, a "not found" message, a syntax error or the
// canary's file.
//
// The input is fields separated by NUL bytes: the template's instructions, the start
// directory (after "/"), the extraction directory's last name, then the arguments. Each
// instruction byte (its value modulo 16) adds one piece to the template, and the model
// below works out the words the program must receive from the same pieces, so the check
// knows nothing of how expansion goes about it. The placeholders, and which command fills
// each, come from the one table (common/placeholders.h); the model knows the words each
// kind of value gives.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command/command_templates.h"
#include "command/extra_tool_command_list.h"
#include "common/placeholders.h"
#include "fuzz_support.h"
#include "launcher/command_line.h"
#include "launcher/launch_options.h"
#include "support/shell_texts.h"

namespace {

constexpr std::size_t MAX_ARGUMENTS = 16;
constexpr std::size_t MAX_NAME_SIZE = 200;  // the extraction directory's last name
// One argument of execve may not pass 128 KiB; longer scripts are left out.
constexpr std::size_t MAX_SCRIPT_SIZE = 100000;


// Template text the shell reads alike in every context: no quote, "$", backquote, "%".
// The literal instruction picks one of these or, for the value one past them, the word
// "alias" between blanks.
const char LITERALS[] = "abcxyz019=,.:@+/_-";
constexpr std::size_t LITERAL_CHOICES = sizeof LITERALS;
// Bytes written behind a backslash.
const char ESCAPABLE[] = "$`\"\\' ;&|*#(";

struct Values {
  std::vector<std::pair<int, std::string>> handedOn;  // position in argv, argument
  bool hasDevice = false;
  std::string deviceValue;
  std::string startDir;
  std::string extractionDir;
  // As the parser delivered them.
  HandedOnArguments handedOnWords;
  std::string passThroughArgs;  // what a placeholder inside quotes hands on
  std::string deviceOption;
};

// The words a command receives, built piece by piece as the shell joins and splits them.
struct Words {
  std::vector<std::string> words;
  std::string current;
  bool inWord = false;

  void add(const std::string& piece) {
    current += piece;
    inWord = true;
  }
  void split() {
    if (inWord) words.push_back(current);
    current.clear();
    inWord = false;
  }
};

// A placeholder's replacement text itself, which quotes around it hand on unchanged.
std::string replacementText(std::size_t placeholder, const Values& values) {
  switch (PLACEHOLDERS[placeholder].value) {
    case PlaceholderValue::HANDED_ON_ARGUMENTS:
      return values.passThroughArgs;
    case PlaceholderValue::START_DIR_OPTION:
      return "--current-dir \"" + escapedForDoubleQuotes(values.startDir) + "/ \" ";
    case PlaceholderValue::CA_BUNDLE_PATH:
      return "\"" + escapedForDoubleQuotes(values.extractionDir) + "/ca-bundle.crt\"";
    case PlaceholderValue::DEVICE_OPTION:
      break;
  }
  return values.deviceOption;
}

// What an unquoted placeholder adds: each value one word, split where the
// replacement has blanks of its own.
void addUnquoted(std::size_t placeholder, const Values& values, Words& words) {
  switch (PLACEHOLDERS[placeholder].value) {
    case PlaceholderValue::HANDED_ON_ARGUMENTS:
      for (const auto& argument : values.handedOn) {
        if (argument.first > 1) words.split();
        words.add(argument.second);
      }
      return;
    case PlaceholderValue::START_DIR_OPTION:
      words.add("--current-dir");
      words.split();
      words.add(values.startDir + "/ ");
      words.split();
      return;
    case PlaceholderValue::CA_BUNDLE_PATH:
      words.add(values.extractionDir + "/ca-bundle.crt");
      return;
    case PlaceholderValue::DEVICE_OPTION:
      break;
  }
  if (values.hasDevice) {
    words.add("-d");
    words.split();
    words.add(values.deviceValue);
  }
}

struct Rendered {
  std::string text;
  std::vector<std::string> words;
};

enum class Quote { NONE, SINGLE, DOUBLE };

// The template the instruction bytes describe, and the words "show" must receive.
Rendered render(const std::string& instructions, bool extraTool, const Values& values) {
  Rendered rendered;
  std::string& text = rendered.text;
  text = "show ";
  Words words;
  Quote quote = Quote::NONE;
  bool filling = true;  // false behind a construct the stub does not fill after
  auto placeholder = [&](std::size_t p) {
    text += PLACEHOLDERS[p].name;
    const bool filled = filling && PLACEHOLDERS[p].command == (extraTool ? CommandKind::EXTRA_TOOL : CommandKind::MAIN);
    if (!filled) {
      words.add(PLACEHOLDERS[p].name);
    } else if (quote != Quote::NONE) {
      words.add(replacementText(p, values));
    } else {
      addUnquoted(p, values, words);
    }
  };
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    const unsigned char parameter = i + 1 < instructions.size() ? instructions[i + 1] : 0;
    const std::size_t chosen = parameter % PLACEHOLDER_COUNT;
    const std::string name = PLACEHOLDERS[chosen].name;
    const unsigned char instruction = static_cast<unsigned char>(instructions[i]) % 16;
    switch (instruction) {
      case 0:
        text += ' ';
        if (quote == Quote::NONE) {
          words.split();
        } else {
          words.add(" ");
        }
        break;
      case 1: case 2: case 3: case 4:
        placeholder((instruction - 1) % PLACEHOLDER_COUNT);
        break;
      case 5:
        text += '\'';
        if (quote == Quote::DOUBLE) {
          words.add("'");
        } else {
          quote = quote == Quote::SINGLE ? Quote::NONE : Quote::SINGLE;
          words.inWord = true;
        }
        break;
      case 6:
        text += '"';
        if (quote == Quote::SINGLE) {
          words.add("\"");
        } else {
          quote = quote == Quote::DOUBLE ? Quote::NONE : Quote::DOUBLE;
          words.inWord = true;
        }
        break;
      case 7: {
        ++i;
        const std::size_t choice = parameter % LITERAL_CHOICES;
        if (choice == LITERAL_CHOICES - 1) {
          // The template's own "alias" word stops the filling behind it, unquoted; an
          // argument that spells it stops nothing.
          text += " alias ";
          if (quote == Quote::NONE) {
            words.split();
            words.add("alias");
            words.split();
            filling = false;
          } else {
            words.add(" alias ");
          }
          break;
        }
        const char c = LITERALS[choice];
        text += c;
        words.add(std::string(1, c));
        break;
      }
      case 8: {
        ++i;
        char c = ESCAPABLE[parameter % (sizeof ESCAPABLE - 1)];
        if (quote == Quote::SINGLE && c == '\'') c = 'x';
        text += '\\';
        text += c;
        const bool removed = quote == Quote::NONE || (quote == Quote::DOUBLE && std::strchr("$`\"\\", c) != nullptr);
        words.add(removed ? std::string(1, c) : std::string("\\") + c);
        break;
      }
      case 9:  // a backslash before a placeholder: it escapes the "%" outside single quotes
        ++i;
        text += '\\';
        if (quote == Quote::SINGLE) {
          words.add("\\");
          placeholder(chosen);
        } else {
          text += name;
          words.add(quote == Quote::DOUBLE ? "\\" + name : name);
        }
        break;
      case 10:  // "$" glued to a placeholder
        ++i;
        text += '$';
        if (quote == Quote::SINGLE) {
          words.add("$");
          placeholder(chosen);
        } else {
          text += name;
          words.add("$" + name);
        }
        break;
      case 11:  // a placeholder inside backquotes
        ++i;
        if (quote == Quote::SINGLE) break;
        text += "`echo " + name + "`";
        words.add(name);
        break;
      case 12:
        ++i;
        if (quote == Quote::SINGLE) break;
        text += "${NOPE:-" + name + "}";
        words.add(name);
        filling = false;
        break;
      case 13:
        ++i;
        if (quote == Quote::SINGLE) break;
        text += quote == Quote::DOUBLE ? "$(echo " + name + ")" : "\"$(echo " + name + ")\"";
        words.add(name);
        filling = false;
        break;
      case 14:
        if (quote == Quote::SINGLE) break;
        text += "$((1))";
        words.add("1");
        filling = false;
        break;
      case 15:  // a comment to the end, quotes and placeholders in it
        if (quote != Quote::NONE) break;
        text += " # ' \"";
        for (std::size_t j = i + 1; j < instructions.size(); ++j) {
          text += std::string(" ") + PLACEHOLDERS[static_cast<unsigned char>(instructions[j]) % PLACEHOLDER_COUNT].name;
        }
        i = instructions.size();
        break;
    }
  }
  if (quote == Quote::SINGLE) text += '\'';
  if (quote == Quote::DOUBLE) text += '"';
  words.split();
  rendered.words = words.words;
  return rendered;
}

std::vector<std::string> fields(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> result(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      result.emplace_back();
    } else {
      result.back() += static_cast<char>(data[i]);
    }
  }
  return result;
}

// The invocations of "show" in the output: each its words. False for anything else.
bool parseInvocations(const std::string& out, std::vector<std::vector<std::string>>& invocations) {
  std::size_t at = 0;
  while (at < out.size()) {
    if (out[at++] != 'I') return false;
    invocations.emplace_back();
    while (at < out.size() && out[at] != '.') {
      std::size_t colon = out.find(':', at);
      if (colon == std::string::npos || colon == at || colon - at > 9) return false;
      std::size_t length = 0;
      for (std::size_t k = at; k < colon; ++k) {
        if (out[k] < '0' || out[k] > '9') return false;
        length = length * 10 + static_cast<std::size_t>(out[k] - '0');
      }
      if (colon + 1 + length > out.size()) return false;
      invocations.back().push_back(out.substr(colon + 1, length));
      at = colon + 1 + length;
    }
    if (at == out.size()) return false;
    ++at;
  }
  return true;
}

std::string printable(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    text += "[";
    for (unsigned char c : word) {
      if (c < 0x20 || c >= 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        text += hex;
      } else {
        text += static_cast<char>(c);
      }
    }
    text += "]";
  }
  return text;
}

std::string scratch, printer, canary, quietDir;

// runShell's result when the shell could not be started for want of processes or memory:
// a busy machine, not a finding.
constexpr int SHELL_NOT_STARTED = -1;

// Runs the script with /bin/sh -c in an empty directory, standard error joined to
// standard output, with only the canary on PATH. Returns the exit status, or
// SHELL_NOT_STARTED. posix_spawn, since a fork copies the sanitizers' large mappings and
// would bound the rate.
int runShell(const std::string& script, std::string& out) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) fuzzFailure("pipe: %s", std::strerror(errno));
  const std::string path = "PATH=" + scratch + "/bin";
  const std::string canaryVariable = "SFX_FUZZ_CANARY=" + canary;
  const char* const argv[] = {"sh", "-c", script.c_str(), nullptr};
  const char* const envp[] = {path.c_str(), canaryVariable.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2) != 0 ||
      posix_spawn_file_actions_addchdir_np(&actions, quietDir.c_str()) != 0) {
    fuzzFailure("posix_spawn_file_actions");
  }
  pid_t child = -1;
  const int spawned = posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv),
                                  const_cast<char* const*>(envp));
  (void)posix_spawn_file_actions_destroy(&actions);  // nothing to lose
  if (spawned == EAGAIN || spawned == ENOMEM) {
    (void)close(pipeFds[0]);  // unused: nothing was started
    (void)close(pipeFds[1]);
    return SHELL_NOT_STARTED;
  }
  if (spawned != 0) fuzzFailure("posix_spawn /bin/sh: %s", std::strerror(spawned));
  (void)close(pipeFds[1]);  // the child holds the writing end
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(pipeFds[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    out.append(buffer, static_cast<std::size_t>(count));
  }
  (void)close(pipeFds[0]);  // read to its end
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fuzzFailure("waitpid: %s", std::strerror(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// True when the shell stopped because it could not fork for a command before the last
// (dash: "sh: 1: Cannot fork", status 2) behind nothing but the program's own reports: the
// machine ran short of processes, which says nothing about the words.
bool shellCouldNotFork(int status, const std::string& out) {
  const std::string lead = "sh: ";
  const std::string message = ": Cannot fork\n";
  const std::string::size_type at = out.rfind(lead);
  if (status != 2 || at == std::string::npos || out.size() < at + lead.size() + message.size()) {
    return false;
  }
  const std::string::size_type digitsEnd = out.size() - message.size();
  if (out.compare(digitsEnd, message.size(), message) != 0 || digitsEnd == at + lead.size() ||
      out.find_first_not_of("0123456789", at + lead.size()) != digitsEnd) {
    return false;
  }
  std::vector<std::vector<std::string>> invocations;
  return parseInvocations(out.substr(0, at), invocations);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) fuzzFailure("readlink /proc/self/exe: %s", std::strerror(errno));
  self[length] = '\0';
  printer = std::string(self, static_cast<std::size_t>(length));
  printer = printer.substr(0, printer.rfind('/') + 1) + "fuzz_word_printer";
  if (access(printer.c_str(), X_OK) != 0) fuzzFailure("%s: %s", printer.c_str(), std::strerror(errno));
  scratch = makeFuzzScratchDir("sfx-fuzz-command-line");
  canary = scratch + "/canary";
  quietDir = scratch + "/cwd";
  makeFuzzDir(quietDir);
  makeFuzzDir(scratch + "/bin");
  makeFuzzDir(scratch + "/e");
  if (symlink(printer.c_str(), (scratch + "/bin/c").c_str()) != 0) fuzzFailure("symlink: %s", std::strerror(errno));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> input = fields(data, size);
  const std::string instructions = input[0];
  std::string leaf = input.size() > 2 ? input[2].substr(0, MAX_NAME_SIZE) : "pkg";
  for (char& c : leaf) {
    if (c == '/') c = '_';
  }
  if (leaf.empty() || leaf == "." || leaf == "..") leaf = "x" + leaf;

  std::vector<std::string> arguments = {"pkg"};
  for (std::size_t i = 3; i < input.size() && arguments.size() <= MAX_ARGUMENTS; ++i) arguments.push_back(input[i]);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  Values values;
  LaunchOptions options;
  if (parseCommandLine(static_cast<int>(arguments.size()), argv.data(), values.handedOnWords, options) != 0) {
    return 0;  // refused before anything runs
  }
  // Which arguments the parser hands on, and the device value, by the rules of the
  // launcher's options.
  bool modelled = true;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--sfx-extract-dir") {
      ++i;
      continue;
    }
    // A parse that went through took every other word under the stub's prefix as an option
    // of its own ("--sfx-extract-dir=DIR" among them): none is handed on.
    if (argument.compare(0, 6, "--sfx-") == 0) continue;
    if ((argument == "-d" || argument == "--dev") && i + 1 < arguments.size()) {
      values.hasDevice = true;
      values.deviceValue = arguments[i + 1];
    }
    values.handedOn.push_back({static_cast<int>(i), argument});
    // The later passes fill these names inside the arguments too; the model leaves them.
    if (argument.find("%current-dir") != std::string::npos || argument.find("%ca-bundle.crt") != std::string::npos) {
      modelled = false;
    }
  }
  values.startDir = "/" + (input.size() > 1 ? input[1] : std::string());
  values.extractionDir = scratch + "/e/" + leaf;
  options.startDir = values.startDir;
  const CommandValues filled = commandValues(values.handedOnWords, options, values.extractionDir);
  values.passThroughArgs = handedOnText(values.handedOnWords);
  values.deviceOption = deviceOptionText(filled);

  const Rendered main = render(instructions, false, values);
  const Rendered extra = render(instructions, true, values);
  const std::string text = expandMainCommand(main.text, filled);
  const ExtraToolCommandList tools = expandExtraToolCommands({extra.text}, filled);
  const std::string script = runForm(values.extractionDir, text) + "\n" + tools.commands[0];
  if (script.size() > MAX_SCRIPT_SIZE) return 0;

  makeFuzzDir(values.extractionDir);
  const std::string show = values.extractionDir + "/show";
  if (symlink(printer.c_str(), show.c_str()) != 0) fuzzFailure("symlink %s: %s", show.c_str(), std::strerror(errno));
  std::string out;
  const int status = runShell(script, out);
  if (unlink(show.c_str()) != 0 || rmdir(values.extractionDir.c_str()) != 0) {
    fuzzFailure("removing %s: %s", values.extractionDir.c_str(), std::strerror(errno));
  }

  struct stat info;
  if (lstat(canary.c_str(), &info) == 0) {
    fuzzFailure("a value ran as a command; script:\n%s", script.c_str());
  }
  if (status == SHELL_NOT_STARTED || shellCouldNotFork(status, out)) {
    return 0;  // skipped: only the words a run delivers can be wrong
  }
  std::vector<std::vector<std::string>> invocations;
  if (!parseInvocations(out, invocations) || invocations.size() != 2 || status != 0) {
    fuzzFailure("the shell did more or less than run the program twice (status %d); script:\n%s\noutput:\n%s", status,
                script.c_str(), out.c_str());
  }
  if (modelled && invocations[0] != main.words) {
    fuzzFailure("main command: received %s, expected %s; script:\n%s", printable(invocations[0]).c_str(),
                printable(main.words).c_str(), script.c_str());
  }
  if (modelled && invocations[1] != extra.words) {
    fuzzFailure("extra tool: received %s, expected %s; script:\n%s", printable(invocations[1]).c_str(),
                printable(extra.words).c_str(), script.c_str());
  }
  return 0;
}
