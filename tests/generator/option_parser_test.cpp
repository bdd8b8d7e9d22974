// The GNU reading of a generator command line, as a table: every way of giving a value,
// flags alone and in clusters, operands anywhere and after "--", and every refusal.

#include "generator/option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs parseOptions on one command line at a time and compares what it stored, returned and
// printed with a table row. parse() puts a fresh Parsed behind four option rows, turns the words
// into an argv and captures stderr round the call, so a case is judged by the one struct it gets
// back. Accepted lines must give 0 and no message, refused ones -1 and an exact message.
struct Parsed {
  int result = 0;
  std::string name, output;
  bool nameGiven = false, quiet = false, verbose = false;
  std::vector<std::string> operands;
  std::string err;
};

Parsed parse(std::vector<std::string> arguments) {
  Parsed parsed;
  const OptionRow rows[] = {
      {"name", 0, &parsed.name, &parsed.nameGiven},
      {"output", 'o', &parsed.output, nullptr},
      {"quiet", 'q', nullptr, &parsed.quiet},
      {"verbose", 'v', nullptr, &parsed.verbose},
  };
  // Parsing starts at index 2, so these two words fill argv[0] and argv[1]: for {"-qob"} argv
  // holds three words and -qob is argv[2]. The insert has to come before the pointers are taken,
  // since it moves the strings.
  arguments.insert(arguments.begin(), {"kuv_fwsfx_gen", "cmd"});
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(&argument[0]);
  }
  testing::internal::CaptureStderr();
  parsed.result = parseOptions("cmd", static_cast<int>(argv.size()), argv.data(), 2, rows, sizeof rows / sizeof rows[0],
                               parsed.operands);
  parsed.err = testing::internal::GetCapturedStderr();
  return parsed;
}

TEST(OptionParser, AcceptedForms) {
  struct Case {
    std::vector<std::string> arguments;
    std::string name, output;
    bool quiet, verbose;
    std::vector<std::string> operands;
  } cases[] = {
      {{"--name", "a", "-o", "b"}, "a", "b", false, false, {}},
      {{"--name=a", "--output=b"}, "a", "b", false, false, {}},
      {{"--name=a=b", "--output="}, "a=b", "", false, false, {}},
      {{"--name", "--output"}, "--output", "", false, false, {}},  // a value may look like an option
      {{"-ob"}, "", "b", false, false, {}},
      {{"-qob"}, "", "b", true, false, {}},
      {{"-qv"}, "", "", true, true, {}},
      {{"x", "-q", "y"}, "", "", true, false, {"x", "y"}},
      {{"-", "--quiet"}, "", "", true, false, {"-"}},
      {{"--", "-q", "--name=a", "--"}, "", "", false, false, {"-q", "--name=a", "--"}},
      {{"-q", "--", "x"}, "", "", true, false, {"x"}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& argument : c.arguments) {
      joined += argument + " ";
    }
    SCOPED_TRACE(joined);
    Parsed parsed = parse(c.arguments);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.name, c.name);
    EXPECT_EQ(parsed.output, c.output);
    EXPECT_EQ(parsed.quiet, c.quiet);
    EXPECT_EQ(parsed.verbose, c.verbose);
    EXPECT_EQ(parsed.operands, c.operands);
  }
  // The name is empty both after "--name=" and when the option is left out; nameGiven alone tells
  // the two apart.
  EXPECT_TRUE(parse({"--name="}).nameGiven) << "an empty value is still given";
  EXPECT_FALSE(parse({"-q"}).nameGiven);
}

// A refusal names the option as typed, without its value: --names=a is reported as '--names', and
// the cluster -qx as '-x'. Repeats count per row, not per spelling, so -o followed by --output is
// refused under the second spelling.
TEST(OptionParser, Refusals) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"--nam", "a"}, "-E- cmd: unknown option '--nam'\n"},
      {{"--names=a"}, "-E- cmd: unknown option '--names'\n"},
      {{"-x"}, "-E- cmd: unknown option '-x'\n"},
      {{"-qx"}, "-E- cmd: unknown option '-x'\n"},
      {{"--name"}, "-E- cmd: --name needs a value\n"},
      {{"-q", "-o"}, "-E- cmd: -o needs a value\n"},
      {{"--quiet=1"}, "-E- cmd: --quiet takes no value\n"},
      {{"-o", "a", "--output=b"}, "-E- cmd: --output given twice\n"},
      {{"-q", "--quiet"}, "-E- cmd: --quiet given twice\n"},
      {{"-qq"}, "-E- cmd: -q given twice\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Parsed parsed = parse(c.arguments);
    EXPECT_EQ(parsed.result, -1);
    EXPECT_EQ(parsed.err, c.err);
  }
}

}  // namespace
