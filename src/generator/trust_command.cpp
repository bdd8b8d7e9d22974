/*
 * Makes a stub that trusts given keys by overwriting the key table inside a copy of a template
 * stub. runTrust parses the options and calls trust, which loads the template into memory, judges
 * its table, gathers the keys, patches the bytes and hands them to writeStub. A failing step
 * returns -1 and ends the run with the output untouched, because the rename in writeStub is the
 * last thing that can fail. Temporary files left by such a failure are removed by runTrust, not by
 * writeStub.
 */
#include "generator/trust_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/messages.h"
#include "generator/descriptor_io.h"
#include "generator/generator_help.h"
#include "generator/key_files.h"
#include "generator/option_parser.h"
#include "generator/output_checks.h"
#include "generator/package_writer.h"
#include "generator/stub_executable.h"
#include "generator/stub_location.h"
#include "generator/stub_trust.h"
#include "generator/temp_files.h"

namespace {

// A stub is some hundreds of KiB; anything far larger is no stub, and is not read whole.
constexpr off_t MAX_TEMPLATE_SIZE = 64 * 1024 * 1024;
// Set with fchmod, because mkostemp makes a file only its owner can read and write; fchmod also
// ignores the umask.
constexpr mode_t STUB_MODE = 0755;

struct TrustOptions {
  std::string templatePath;  // --stub; empty: the installed template
  std::vector<std::string> keyPaths;
  std::string outputPath;
  bool add = false;
  bool quiet = false;
  bool helpRequested = false;
};

int parseTrustOptions(int argc, char** argv, int first, TrustOptions& options) {
  // The rows point into `options`, so parseOptions fills the fields directly; --key collects into
  // a vector and may be repeated.
  const OptionRow rows[] = {
      {"stub", 0, &options.templatePath, nullptr}, {"key", 0, nullptr, nullptr, &options.keyPaths},
      {"add", 0, nullptr, &options.add},           {"output", 'o', &options.outputPath, nullptr},
      {"quiet", 'q', nullptr, &options.quiet},     {"help", 'h', nullptr, &options.helpRequested},
  };
  std::vector<std::string> operands;
  if (parseOptions("trust", argc, argv, first, rows, sizeof rows / sizeof rows[0], operands) != 0) {
    return -1;
  }
  // Comes before the checks for required options, so that --help works without --key and -o.
  if (options.helpRequested) {
    return 0;
  }
  if (!operands.empty()) {
    printError("trust: unexpected argument '%s'; keys are given with --key, the stub written with -o\n",
               operands[0].c_str());
    return -1;
  }
  if (options.keyPaths.empty()) {
    printError("trust: --key NAME.pub is required, once for each key the stub trusts\n");
    return -1;
  }
  if (options.outputPath.empty()) {
    printError("trust: -o STUB is required\n");
    return -1;
  }
  return 0;
}

// The template's bytes, once it is known to be a bare stub of the package machine.
int readTemplate(const std::string& path, std::vector<unsigned char>& bytes) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    printError("trust: cannot read template stub '%s': %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  // Checked before anything is read: the size bounds the buffer allocated below, and a pipe or
  // device has no size to go by. stat follows links, so a link to a regular file passes.
  if (!S_ISREG(status.st_mode) || status.st_size == 0 || status.st_size > MAX_TEMPLATE_SIZE) {
    printError("trust: template stub '%s' is not a stub (%s)\n", path.c_str(),
               !S_ISREG(status.st_mode) ? "not a regular file"
               : status.st_size == 0    ? "empty"
                                        : "far too large");
    return -1;
  }
  if (checkStubExecutable(path) != 0) {
    return -1;
  }
  // A package begins with a stub as well, so being an executable does not tell the two apart; the
  // version section does.
  bool holds = false;
  if (stubHoldsVersionSection(path, holds) != 0) {
    return -1;
  }
  if (holds) {
    printError("trust: '%s' is a package, not a bare stub; give the template stub sfx_stub_template\n", path.c_str());
    return -1;
  }
  ReadFile file(std::fopen(path.c_str(), "rb"));
  // The size comes from the stat above. A file that has shrunk since then gives a short read and
  // is refused.
  bytes.resize(static_cast<std::size_t>(status.st_size));
  if (!file || std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    printError("trust: cannot read template stub '%s': %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

// Refuses a template whose table cannot take the keys: none, an ambiguous or damaged
// one, or one that trusts keys already when --add was not given.
int checkTemplateTable(const std::string& path, const StubTrust& trust, bool add) {
  switch (trust.kind) {
    case StubTrustKind::PLAIN:
      printError(
          "trust: stub '%s' has no key table, so it cannot be made to trust a key; give the template stub "
          "sfx_stub_template (installed beside sfx_stub)\n",
          path.c_str());
      return -1;
    case StubTrustKind::AMBIGUOUS:
      printError(
          "trust: stub '%s' holds %u key tables, and which one it reads cannot be told; give the template "
          "stub sfx_stub_template as installed\n",
          path.c_str(), trust.markers);
      return -1;
    case StubTrustKind::DAMAGED:
      printError(
          "trust: the key table of stub '%s' is damaged; give the template stub sfx_stub_template as "
          "installed\n",
          path.c_str());
      return -1;
    // A sound table may be empty, as in the fresh template, or hold keys; the check after the
    // switch separates the two.
    case StubTrustKind::TRUSTING:
      break;
  }
  if (!trust.keys.empty() && !add) {
    printError(
        "trust: stub '%s' already trusts key%s %s; give --add to trust the new keys beside %s, or start "
        "from the template stub sfx_stub_template\n",
        path.c_str(), trust.keys.size() == 1 ? "" : "s", keyIdList(trust.keys).c_str(),
        trust.keys.size() == 1 ? "it" : "them");
    return -1;
  }
  return 0;
}

// Only the public key bytes decide whether two keys are the same, not the files they came from.
bool sameKey(const TrustedKey& a, const TrustedKey& b) {
  return std::memcmp(a.publicKey, b.publicKey, sizeof a.publicKey) == 0;
}

// Appends the keys of `paths` to `keys`, refusing one given twice or already there, and
// more than a table holds.
int addKeys(const std::vector<std::string>& paths, std::vector<TrustedKey>& keys) {
  for (const std::string& path : paths) {
    TrustedKey key;
    if (readPublicKeyFile(path, key.publicKey) != 0) {
      return -1;
    }
    // `keys` starts with the template's own keys and grows with each file, so this one search
    // finds both a key already trusted and one repeated on the command line.
    for (const TrustedKey& known : keys) {
      if (sameKey(known, key)) {
        printError("trust: key %s of '%s' is given twice or already trusted; give each key once\n",
                   keyIdOfKey(key).c_str(), path.c_str());
        return -1;
      }
    }
    keys.push_back(key);
  }
  // The total includes keys kept from the template: with --add, two old keys and three new ones
  // count as five.
  if (keys.size() > MAX_TABLE_KEYS) {
    printError(
        "trust: a stub trusts at most %zu keys, and %zu were given; drop the keys no package is signed by "
        "any more\n",
        MAX_TABLE_KEYS, keys.size());
    return -1;
  }
  return 0;
}

// The temporary file goes into the target's directory, since rename cannot cross file systems.
// "out/stub" gives "out/.stub-XXXXXX", "stub" gives "./.stub-XXXXXX" and "/stub" gives
// "/.stub-XXXXXX".
std::string besideOutput(const std::string& target) {
  std::string::size_type slash = target.rfind('/');
  std::string directory = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return directory + (directory == "/" ? "." : "/.") + base + "-XXXXXX";
}

// Writes `bytes` as the new stub: a temporary file beside it, read back for its table,
// then renamed into place.
int writeStub(const std::vector<unsigned char>& bytes, const std::vector<TrustedKey>& keys,
              const std::string& outputPath, StubTrust& readBack) {
  std::string tempPath;
  const int fd = makeTempFile(besideOutput(outputPath), outputPath, tempPath);
  if (fd < 0) {
    return -1;
  }
  // The mode is set and the data flushed to disk before the rename, so the final name does not
  // come to stand for a stub whose bytes are still unsaved.
  bool written = writeWhole(fd, bytes.data(), bytes.size()) && fchmod(fd, STUB_MODE) == 0 && fsync(fd) == 0;
  // Kept at once, as later calls may change errno.
  const int error = errno;
  int result = -1;
  if (!written) {
    printError("trust: cannot write '%s': %s\n", outputPath.c_str(), std::strerror(error));
  } else {
    // Reads through the open descriptor, so the bytes checked are those of the file just made,
    // whatever its name stands for by now; tempPath serves only the messages.
    ReadFile reader = readerOfDescriptor(fd);
    if (reader && readStubTrust(reader.get(), static_cast<off_t>(bytes.size()), tempPath.c_str(), readBack) == 0) {
      result = 0;
    }
  }
  // close can report a late write error. It is printed only if nothing failed before, so that one
  // failure gives one message.
  if (close(fd) != 0 && result == 0) {
    printError("trust: cannot write '%s': %s\n", outputPath.c_str(), std::strerror(errno));
    result = -1;
  }
  if (result != 0) {
    return -1;
  }
  // The order must match too: key i read back is compared with key i given.
  bool same = readBack.kind == StubTrustKind::TRUSTING && readBack.keys.size() == keys.size();
  for (std::size_t i = 0; same && i < keys.size(); ++i) {
    same = sameKey(readBack.keys[i], keys[i]);
  }
  if (!same) {
    printError("trust: '%s' does not read back as a stub trusting the keys given\n", outputPath.c_str());
    return -1;
  }
  // Replaces an existing output in one step, so other processes see either the old stub or the
  // complete new one.
  if (std::rename(tempPath.c_str(), outputPath.c_str()) != 0) {
    printError("trust: cannot put the stub in place as '%s': %s\n", outputPath.c_str(), std::strerror(errno));
    return -1;
  }
  // Forgotten only after the rename has succeeded; until then the file stays listed, so that a
  // failure or a signal still removes it.
  keepTempFile(tempPath);
  return 0;
}

int trust(const TrustOptions& options) {
  std::string templatePath = options.templatePath;
  if (templatePath.empty()) {
    templatePath = installedTemplatePath();
    // Tested here so that the message can mention the missing --stub; a path given by the user is
    // left to readTemplate.
    if (templatePath.empty() || access(templatePath.c_str(), F_OK) != 0) {
      printError("trust: no --stub given and no installed template stub found at '%s'\n", templatePath.c_str());
      return -1;
    }
  }
  std::vector<NamedInput> inputs = {{"--stub", templatePath}};
  for (const std::string& key : options.keyPaths) {
    inputs.push_back({"--key", key});
  }
  std::vector<unsigned char> bytes;
  // The output path is checked first, so a bad one is refused before the template is loaded.
  if (checkOutputPath(options.outputPath, inputs) != 0 || readTemplate(templatePath, bytes) != 0) {
    return -1;
  }
  StubTrust trust;
  if (readStubFileTrust(templatePath, trust) != 0 || checkTemplateTable(templatePath, trust, options.add) != 0) {
    return -1;
  }
  // Without --add this is empty, because checkTemplateTable has refused a template that holds
  // keys. With it the old keys come first and keep their order.
  std::vector<TrustedKey> keys = trust.keys;
  if (addKeys(options.keyPaths, keys) != 0) {
    return -1;
  }
  // The new table takes the place of the old one, so the stub keeps its size and nothing after the
  // table moves. Only TRUSTING gets this far, the one kind whose tableOffset marks a complete,
  // sound table.
  const KeyTableImage table = keyTableOf(keys.data(), keys.size());
  std::memcpy(bytes.data() + trust.tableOffset, &table, sizeof table);
  StubTrust written;
  if (writeStub(bytes, keys, options.outputPath, written) != 0) {
    return -1;
  }
  if (!options.quiet) {
    // Describes the table read back from the written file, not the one built in memory.
    printPlain("trust: '%s' %s\n", options.outputPath.c_str(), stubTrustSummary(written).c_str());
  }
  return 0;
}

}  // namespace

int runTrust(int argc, char** argv, int first) {
  TrustOptions options;
  if (parseTrustOptions(argc, argv, first, options) != 0) {
    printShortUsage("trust");
    return USAGE_STATUS;
  }
  if (options.helpRequested) {
    printTrustHelp();
    return 0;
  }
  int result = trust(options);
  // Runs after success as well, where keepTempFile has already dropped the finished stub from the
  // list.
  removeTempFiles();
  return result == 0 ? 0 : 1;
}
