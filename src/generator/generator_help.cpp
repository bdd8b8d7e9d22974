#include "generator/generator_help.h"

#include "build_info.h"
#include "common/messages.h"
#include "package/layout.h"

void printToolHelp() {
  printPlain(
      "Usage: kuv_fwsfx_gen COMMAND [OPTIONS]\n"
      "Writes self-extracting packages (stub + ZIP archive + trailer) and looks inside them\n"
      "without running them.\n"
      "\n"
      "Commands:\n"
      "  create   write a package from a directory or a ZIP archive\n"
      "  info     show the package's layout and stored commands, as the stub reads them\n"
      "  list     list the archive's entries: mode, size, compressed size, method, date, name\n"
      "  verify   test every entry (inflate and CRC-32) without writing anything\n"
      "\n"
      "Options:\n"
      "  -h, --help      this help; 'kuv_fwsfx_gen COMMAND --help' for a command's own\n"
      "  -v, --version   the version line\n");
}

void printCreateHelp() {
  printPlain(
      "Usage: kuv_fwsfx_gen create [--stub STUB] (--zip ARCHIVE.zip | --dir PAYLOAD [--ca-bundle FILE])\n"
      "                            --cmd TEMPLATE [--extra-tool COMMAND] -o PACKAGE\n"
      "Writes PACKAGE: the stub, the archive and a trailer holding the command template,\n"
      "the archive length, the extra-tool command if given and the layout version %s.\n"
      "The package is written beside PACKAGE under a temporary name, read back as the stub\n"
      "reads it, and only then renamed into place with mode 0755.\n"
      "\n"
      "  --stub STUB          the sfx_stub executable to put first (default: the one installed\n"
      "                       with this generator, ../lib/kuv_fwsfx/sfx_stub from its directory)\n"
      "  --zip ARCHIVE.zip    store this ZIP archive as it is\n"
      "  --dir PAYLOAD        build the archive from this directory: entries sorted by name,\n"
      "                       Unix modes kept, deflated; a symbolic link is stored as the file\n"
      "                       it points to and must stay inside PAYLOAD\n"
      "  --ca-bundle FILE     with --dir: add FILE as ca-bundle.crt at the archive's top level\n"
      "  --cmd TEMPLATE       the command line run in the unpacked directory, at most 256 bytes;\n"
      "                       placeholders %%argv%%, %%current-dir%%, %%ca-bundle.crt%%\n"
      "  --extra-tool COMMAND a command run after TEMPLATE succeeded, at most 256 bytes;\n"
      "                       placeholder %%device%%\n"
      "  -o, --output PACKAGE the package to write\n"
      "  -h, --help           this help\n"
      "\n"
      "The stub fills each placeholder with text already quoted for the shell: write the\n"
      "placeholders bare, never inside quotes of the template's own.\n"
      "Entry times are the files' own, or SOURCE_DATE_EPOCH (as UTC) when it is set, so\n"
      "the same inputs give a byte-identical package.\n",
      LAYOUT_VERSION);
}

void printInfoHelp() {
  printPlain(
      "Usage: kuv_fwsfx_gen info PACKAGE\n"
      "Shows the layout of PACKAGE exactly as the stub reads it: file size S, trailing bytes T,\n"
      "end of the version section E, the extra-tool section if any, command section C,\n"
      "archive length L and start A, the stored commands and the layout version.\n"
      "Writes nothing. Exit status 0, or 1 when PACKAGE cannot be read as a package.\n");
}

void printListHelp() {
  printPlain(
      "Usage: kuv_fwsfx_gen list PACKAGE\n"
      "Lists the entries of the package's archive: the mode the stub will give the file\n"
      "(as ls shows it), size, compressed size, compression method (number and name), date\n"
      "and name; entries the stub skips for an unsafe name, and entries it cannot unpack\n"
      "(encrypted, or of a method other than stored and deflated), are marked. An archive\n"
      "whose structure is damaged is listed as far as it reads, with the reason. Writes\n"
      "nothing. Exit status 0, or 1 on a bad package or a damaged archive.\n");
}

void printVerifyHelp() {
  printPlain(
      "Usage: kuv_fwsfx_gen verify PACKAGE\n"
      "Reads the trailer as the stub does, checks the archive's structure as the stub does\n"
      "(its central directory holds the entries its end record counts; no entries share\n"
      "data or reach into the directory; every entry has a name; no directory entry\n"
      "records data), then tests every entry (opens it, inflates it, checks its CRC-32)\n"
      "without writing anything. Writes one line for each problem. Exit status 0 only when\n"
      "the stub would extract every entry intact.\n");
}

void printGeneratorVersion() {
  printPlain("kuv_fwsfx_gen %s, built on %s, %s. Git SHA Hash: %s\n", SFX_PRODUCT_VERSION, SFX_BUILD_DATE,
             SFX_BUILD_TIME, SFX_GIT_HASH);
  printPlain("Package layout version %s\n", LAYOUT_VERSION);
}
