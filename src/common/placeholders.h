#pragma once

#include <cstddef>

// The placeholders of the command texts, matched byte for byte. Their names are the
// packages' own: packages already written carry them.
constexpr char ARGV_PLACEHOLDER[] = "%argv%";
constexpr char CURRENT_DIR_PLACEHOLDER[] = "%current-dir%";
constexpr char CA_BUNDLE_PLACEHOLDER[] = "%ca-bundle.crt%";
constexpr char DEVICE_PLACEHOLDER[] = "%device%";

// The certificate bundle at the archive's top level; "%ca-bundle.crt%" is filled with the
// path of its unpacked copy.
constexpr char CA_BUNDLE_FILE_NAME[] = "ca-bundle.crt";

// The two commands a package stores.
enum class CommandKind { MAIN, EXTRA_TOOL };

// What a placeholder is filled with, from the run's values (command/command_values.h);
// the command library turns each into text, in a switch that names every one.
enum class PlaceholderValue {
  HANDED_ON_ARGUMENTS,  // the user's arguments the launcher hands on, each one word
  START_DIR_OPTION,     // --current-dir "<start directory>/ " and a blank
  CA_BUNDLE_PATH,       // the unpacked ca-bundle.crt's path, between double quotes
  DEVICE_OPTION,        // -d and the package's -d value as one word, or nothing
};

struct Placeholder {
  const char* name;
  CommandKind command;  // the one command that fills it in; the other leaves it as written
  PlaceholderValue value;
  // Whether the passes after this one's leave its inserted text alone. The start
  // directory's text must be: a bundle path inserted there would close its double quotes
  // and hand the program a directory that does not exist. The handed-on arguments are
  // searched by the later passes, as the template is: packages rely on an argument's
  // "%current-dir%" being filled in.
  bool closesItsInsertion;
  // Set when the text filled in is several words: what the generator's warning about the
  // name joined to other text says it fills in.
  const char* severalWords;
  // The generator's help: the description beside the name, continuation lines after "\n".
  const char* help;
};

// Every placeholder. Within one command, the passes of the expansion run in this order,
// one pass per placeholder over the whole text: a later pass fills in its name inside
// the text an earlier one inserted (unless that one closes its insertion), an earlier
// pass never inside a later one's. The first pass that fills nothing thus sees only the
// template's own text.
constexpr Placeholder PLACEHOLDERS[] = {
    {ARGV_PLACEHOLDER, CommandKind::MAIN, PlaceholderValue::HANDED_ON_ARGUMENTS, false, nullptr,
     "the user's arguments, each one word"},
    {CURRENT_DIR_PLACEHOLDER, CommandKind::MAIN, PlaceholderValue::START_DIR_OPTION, true,
     "two words, --current-dir \"<start directory>/ \"",
     "the two words --current-dir \"<start directory>/ \" and a blank:\n"
     "the directory the user started in, with a slash and a blank added"},
    {CA_BUNDLE_PLACEHOLDER, CommandKind::MAIN, PlaceholderValue::CA_BUNDLE_PATH, false, nullptr,
     "the path of the unpacked top-level ca-bundle.crt, as one word"},
    {DEVICE_PLACEHOLDER, CommandKind::EXTRA_TOOL, PlaceholderValue::DEVICE_OPTION, false, nullptr,
     "in --extra-tool only: -d and the value of the package's -d option\n"
     "(nothing when the user gave none)"},
};
constexpr std::size_t PLACEHOLDER_COUNT = sizeof PLACEHOLDERS / sizeof PLACEHOLDERS[0];
