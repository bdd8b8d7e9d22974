/*
 * Prints the generator's help, usage and version text, most of it fixed string constants. Each
 * help function hands printPlain one long format whose first slot takes the command's usage block;
 * further slots take what is shared or computed, such as the placeholder descriptions.
 * printShortUsage finds the same usage blocks through COMMAND_USAGES. Nothing is kept between
 * calls, so the functions can run in any order.
 */
#include "generator/generator_help.h"

#include <cstring>
#include <string>

#include "build_info.h"
#include "common/messages.h"
#include "common/placeholders.h"
#include "package/layout.h"

namespace {

// The usage lines, shared by the full help on standard output and the short usage a
// usage error writes to standard error.
const char TOOL_USAGE[] =
    "Usage: kuv_fwsfx_gen COMMAND [OPTIONS]\n"
    "       kuv_fwsfx_gen (-h | --help | -v | --version)\n";
// Heads create's full help and is also its short usage after a usage error. Both print other text
// straight after it, so it must end in a newline. An option changed here needs the same change in
// printCreateHelp.
const char CREATE_USAGE[] =
    "Usage: kuv_fwsfx_gen create [-q | -v] [--stub STUB]\n"
    "                            (--zip ARCHIVE.zip | --dir PAYLOAD [--ca-bundle FILE])\n"
    "                            --cmd TEMPLATE [--extra-tool COMMAND] [--sign NAME.key]\n"
    "                            [--label TEXT] -o PACKAGE\n";
// info and list accept only --help beside PACKAGE, because parseArguments passes just the first
// row of its option table for them.
const char INFO_USAGE[] = "Usage: kuv_fwsfx_gen info PACKAGE\n";
const char LIST_USAGE[] = "Usage: kuv_fwsfx_gen list PACKAGE\n";
const char VERIFY_USAGE[] = "Usage: kuv_fwsfx_gen verify [-q | -v] [--key NAME.pub] PACKAGE\n";
const char KEYGEN_USAGE[] = "Usage: kuv_fwsfx_gen keygen [-q] -o NAME\n";
const char TRUST_USAGE[] =
    "Usage: kuv_fwsfx_gen trust [-q] [--stub TEMPLATE] [--add] --key NAME.pub [--key NAME.pub ...]\n"
    "                           -o STUB\n";

// Closes the help of the tool, of create and of trust. The 2 is USAGE_STATUS written out by hand,
// so the two must change together.
const char CONVENTIONS[] =
    "Every long option takes its value as '--option VALUE' or '--option=VALUE'; '--' ends\n"
    "the options. Exit status: 0 done, 1 failed, 2 a usage error.\n";

// One row of the table printShortUsage searches. The command is compared by strcmp, case included,
// so it must be spelled exactly as the subcommand passes its own name. Both pointers refer to
// string constants, so nothing is owned.
struct CommandUsage {
  const char* command;
  const char* usage;
};

// The names of the placeholders the extra-tool command fills in, for its option's line.
std::string extraToolPlaceholderNames() {
  std::string names;
  for (const Placeholder& placeholder : PLACEHOLDERS) {
    if (placeholder.command == CommandKind::EXTRA_TOOL) {
      // The separator goes before each name but the first, so two names X and Y give "X, Y" with
      // no comma left over. The std::string is needed because two plain character pointers cannot
      // be added.
      names += (names.empty() ? "" : ", ") + std::string(placeholder.name);
    }
  }
  return names;
}

// One block of lines for each placeholder: the name, then its description from the
// column where the options' descriptions begin.
std::string placeholderHelp() {
  // 23 is the column where the descriptions start in create's options, as in "  --stub STUB" (13
  // characters) followed by 10 spaces; the two must move together.
  const std::string indent(23, ' ');
  std::string help;
  for (const Placeholder& placeholder : PLACEHOLDERS) {
    std::string name = std::string("  ") + placeholder.name;
    // Pads a short name to the column and gives a long one a single space. With its two leading
    // spaces, a 10-character name is 12 long and grows to 23; a 21-character name is 23 already
    // and becomes 24, so its description starts one column late instead of touching the name.
    name.resize(indent.size() > name.size() ? indent.size() : name.size() + 1, ' ');
    help += name;
    for (const char* c = placeholder.help; *c != '\0'; ++c) {
      help += *c;
      // A description may hold several lines: the indent after each line break keeps them in one
      // column. A text ending in a line break of its own would leave a line of 23 spaces.
      if (*c == '\n') {
        help += indent;
      }
    }
    help += '\n';
  }
  return help;
}

// A subcommand without a row here gets the tool's general usage after a usage error. The order of
// rows is free, since the names differ and the search looks at every row.
const CommandUsage COMMAND_USAGES[] = {
    {"create", CREATE_USAGE}, {"info", INFO_USAGE},     {"list", LIST_USAGE},
    {"verify", VERIFY_USAGE}, {"keygen", KEYGEN_USAGE}, {"trust", TRUST_USAGE},
};

}  // namespace

// The list of commands is written out in this text, apart from COMMAND_USAGES, so a new command
// has to be added to both.
void printToolHelp() {
  printPlain(
      "%s"
      "Writes self-extracting packages (stub + ZIP archive + trailer) and looks inside them\n"
      "without running them.\n"
      "\n"
      "Commands:\n"
      "  create   write a package from a directory or a ZIP archive\n"
      "  info     show the package's layout, stored commands, SHA-256 and stub version,\n"
      "           as the stub reads them\n"
      "  list     list the archive's entries: mode, size, compressed size, method, date, name\n"
      "  verify   test every entry (inflate and CRC-32) without writing anything, and with\n"
      "           --key the package's signature\n"
      "  keygen   write a key pair for signing packages\n"
      "  trust    write a stub that runs only packages signed by the keys given\n"
      "\n"
      "Options:\n"
      "  -h, --help      this help; 'kuv_fwsfx_gen COMMAND --help' for a command's own\n"
      "  -v, --version   the version line\n"
      "\n"
      "%s",
      TOOL_USAGE, CONVENTIONS);
}

// Fills five slots in the order of the arguments: usage, layout version, extra-tool placeholder
// names, placeholder descriptions, conventions. A slot added to the text needs its argument at the
// same position, or the later ones shift. A literal percent sign in the text would have to be
// doubled.
void printCreateHelp() {
  // The two strings built for this call are temporaries that last until the whole call is over, so
  // the pointers from c_str() stay valid while printPlain uses them.
  printPlain(
      "%s"
      "Writes PACKAGE: the stub, the archive and a trailer holding the command template,\n"
      "the archive length, the extra-tool command if given and the layout version %s.\n"
      "The package is written beside PACKAGE under a temporary name, read back as the stub\n"
      "reads it, and only then renamed into place with mode 0755.\n"
      "\n"
      "  --stub STUB          the sfx_stub executable to put first (default: the one installed\n"
      "                       with this generator, ../lib/kuv_fwsfx/sfx_stub from its directory;\n"
      "                       in a build tree, build/stub32/src/sfx_stub)\n"
      "  --zip ARCHIVE.zip    store this ZIP archive as it is\n"
      "  --dir PAYLOAD        build the archive from this directory: entries sorted by name,\n"
      "                       Unix modes kept, compressed (stored where that does not\n"
      "                       shrink them); a symbolic link is stored as the file it points\n"
      "                       to and must stay inside PAYLOAD\n"
      "  --ca-bundle FILE     with --dir: add FILE as ca-bundle.crt at the archive's top level\n"
      "  --threads N          with --dir: compress on N threads, 1 to 64 (default: one per\n"
      "                       CPU); the package is the same whatever N\n"
      "  --method M           with --dir: deflate (the default; every unzip reads it), zstd\n"
      "                       or zstd:LEVEL (Zstandard, ZIP method 93, levels 1 to 19, 18\n"
      "                       without one: smaller, slower to make and to unpack, read by\n"
      "                       bsdtar and 7-Zip but not by Info-ZIP unzip), or store\n"
      "  --cmd TEMPLATE       the command line run in the unpacked directory, at most 256 bytes;\n"
      "                       its first word is a program in the archive; placeholders below\n"
      "  --extra-tool COMMAND a command run after TEMPLATE succeeded, at most 256 bytes;\n"
      "                       its first word is a program in the archive; placeholder %s\n"
      "  --sign NAME.key      append a signature block made with this secret key (from\n"
      "                       keygen; refused when its group or others may read or write\n"
      "                       it); stubs trusting its NAME.pub (made by trust) run the\n"
      "                       package only while its every byte is as signed. Required by a\n"
      "                       trusting stub, with one of the keys it trusts; with a stub that\n"
      "                       runs unsigned packages, a warning: only verify --key checks it\n"
      "  --label TEXT         the package's label, such as the product's name and version:\n"
      "                       one line of printable text, at most 256 bytes, kept as the\n"
      "                       archive's comment (replacing any comment a --zip archive has),\n"
      "                       which info, list, 'PACKAGE --sfx-list' and 'unzip -z' show\n"
      "  -o, --output PACKAGE the package to write; an existing regular file is replaced\n"
      "  -q, --quiet          write errors only, no warnings\n"
      "  -v, --verbose        one line per archive entry: name, size, bytes in the archive\n"
      "  --strict             refuse the package on any warning (exit status 1)\n"
      "  -h, --help           this help\n"
      "\n"
      "Placeholders, filled in by the stub when the package runs:\n"
      "%s"
      "The stub quotes the text it fills in for the shell: write each placeholder bare, never\n"
      "inside quotes, backquotes or after a backslash; create refuses that.\n"
      "Entry times are the files' own, or SOURCE_DATE_EPOCH (as UTC) when it is set, so\n"
      "the same inputs give a byte-identical package.\n"
      "When standard error is a terminal and the payload is larger than 64 MiB, a progress\n"
      "line there shows the bytes done, the total and the rate (not with -q or -v).\n"
      "\n"
      "%s",
      CREATE_USAGE, LAYOUT_VERSION, extraToolPlaceholderNames().c_str(), placeholderHelp().c_str(), CONVENTIONS);
}

// runInfo gives this to parseArguments as a plain function pointer, so it must keep taking no
// arguments, as must the help of list and verify. The letters S, T, E, C, L and A are those
// runInfo prints beside its values; rename them in both places.
void printInfoHelp() {
  printPlain(
      "%s"
      "Shows the layout of PACKAGE exactly as the stub reads it: file size S, trailing bytes T,\n"
      "end of the version section E, the extra-tool section if any, command section C,\n"
      "archive length L and start A, the stored commands, the layout version and the label\n"
      "(the archive's comment, 'none' without one); then the SHA-256 of the whole file, to\n"
      "compare a download with what was published, and the version line of the stub\n"
      "inside, as 'PACKAGE -v' would print it (read from the file, not by running it), which\n"
      "keys the stub trusts ('checks signatures, trusts keys ...') or that it runs unsigned\n"
      "packages, and whether the package is signed and by which key identifier ('verify\n"
      "--key' checks the signature).\n"
      "Writes nothing. Exit status 0, 1 when PACKAGE cannot be read as a package, 2 for a\n"
      "usage error.\n",
      INFO_USAGE);
}

// The exit status described here follows runList: the entries are printed even when the structure
// check fails, and the run then ends with 1.
void printListHelp() {
  printPlain(
      "%s"
      "Lists the entries of the package's archive, after its label when it has one (the\n"
      "archive's comment), as 'PACKAGE --sfx-list' does: the mode the stub will give the file\n"
      "before the umask (as ls shows it), size, compressed size, compression method\n"
      "(number and name), date and name; entries the stub skips (an unsafe name, a\n"
      "backslash in the name), entries it cannot unpack (encrypted, or of a method other\n"
      "than stored, deflated and Zstandard) and symbolic links (written as files holding the link's\n"
      "target) are marked. An archive whose structure is damaged is listed as far as it\n"
      "reads, with the reason. Writes nothing. Exit status 0, 1 on a bad package or a\n"
      "damaged archive, 2 for a usage error.\n",
      LIST_USAGE);
}

// The text promises an order that runVerify keeps: with --key the signature is checked first, and
// a failed check ends the run with 1 before any entry is tested. With -q or -v runVerify passes a
// null progress, hence no progress line.
void printVerifyHelp() {
  printPlain(
      "%s"
      "Reads the trailer as the stub does, checks the archive's structure as the stub does\n"
      "(its central directory holds the entries its end record counts; no entries share\n"
      "data or reach into the directory; every entry has a name without a NUL byte in\n"
      "it; no directory entry records data), then tests every entry (opens it, inflates\n"
      "it, checks its CRC-32) without writing anything. Writes one line for each problem;\n"
      "an entry the stub skips for its name and a symbolic link, which it writes as a\n"
      "file holding the link's target, are problems too.\n"
      "Exit status 0 only when the stub would extract every entry intact, 1 otherwise, 2\n"
      "for a usage error.\n"
      "\n"
      "  --key NAME.pub  first check the signature as a stub trusting this public key\n"
      "                  would: a package that is unsigned, signed by another key or\n"
      "                  changed after signing gets the stub's one line and status 1,\n"
      "                  and its entries are not tested\n"
      "  -q, --quiet     the problems only, no closing line when all is intact\n"
      "  -v, --verbose   one line for every entry tested\n"
      "  -h, --help      this help\n"
      "\n"
      "When standard error is a terminal and the payload is larger than 64 MiB, a progress\n"
      "line there shows the bytes inflated, the total and the rate (not with -q or -v).\n",
      VERIFY_USAGE);
}

void printKeygenHelp() {
  printPlain(
      "%s"
      "Writes a new Ed25519 key pair for signing packages: NAME.key, the secret key (mode\n"
      "0600; keep it to yourself, 'create --sign' reads it), and NAME.pub, the public key\n"
      "that stubs are made to trust ('trust --key NAME.pub') and that\n"
      "'verify --key' checks with. Neither file may exist: a key pair is never\n"
      "overwritten. Prints the key identifier that signed packages carry.\n"
      "\n"
      "  -o, --output NAME  the key pair's name, without .key or .pub\n"
      "  -q, --quiet        write errors only\n"
      "  -h, --help         this help\n",
      KEYGEN_USAGE);
}

// The limit of 8 keys is plain text here, not filled in from a constant, so it has to follow any
// change to that limit.
void printTrustHelp() {
  printPlain(
      "%s"
      "Writes STUB: a copy of the template stub whose key table holds the public keys\n"
      "given, in their order (at most 8). STUB runs only packages signed by one of them\n"
      "(create --sign); the same keys give the same bytes as a stub compiled with\n"
      "-DSFX_TRUSTED_KEYS. The template, sfx_stub_template, trusts no key and runs no\n"
      "package. Written beside STUB under a temporary name, read back, then renamed into\n"
      "place with mode 0755.\n"
      "\n"
      "  --stub TEMPLATE    the stub to fill (default: the template installed with this\n"
      "                     generator, ../lib/kuv_fwsfx/sfx_stub_template from its directory)\n"
      "  --key NAME.pub     a public key file from keygen; once for each key\n"
      "  --add              TEMPLATE may trust keys already: keep them, the new ones after\n"
      "  -o, --output STUB  the stub to write; an existing regular file is replaced\n"
      "  -q, --quiet        write errors only\n"
      "  -h, --help         this help\n"
      "\n"
      "%s",
      TRUST_USAGE, CONVENTIONS);
}

void printShortUsage(const char* command) {
  const char* usage = TOOL_USAGE;
  const char* helpCommand = "";
  for (const CommandUsage& entry : COMMAND_USAGES) {
    // The null test has to come first, since strcmp must not be given a null pointer. Both values
    // are taken from the matching row, so an unknown name is never echoed in the hint.
    if (command != nullptr && std::strcmp(command, entry.command) == 0) {
      usage = entry.usage;
      helpCommand = entry.command;
    }
  }
  // The last argument supplies a space only when there is a command: "list" gives 'kuv_fwsfx_gen
  // list --help', null gives 'kuv_fwsfx_gen --help' without a double space.
  printPlainError("%sTry 'kuv_fwsfx_gen %s%s--help' for more information.\n", usage, helpCommand,
                  *helpCommand == '\0' ? "" : " ");
}

void printGeneratorVersion() {
  printPlain("kuv_fwsfx_gen %s, built on %s, %s. Git SHA Hash: %s\n", SFX_PRODUCT_VERSION, SFX_BUILD_DATE,
             SFX_BUILD_TIME, SFX_GIT_HASH);
  // This is the same constant that create's help and info's "Layout version" line print, so the
  // three cannot disagree.
  printPlain("Package layout version %s\n", LAYOUT_VERSION);
}
