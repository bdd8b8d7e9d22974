#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "extract/archive_entries.h"

// Refuses a command text that the trailer cannot hold: longer than the 256-byte command
// field, holding a NUL byte (the stub would cut it there), or, for the main template,
// empty. `what` names the option in the message ("--cmd", "--extra-tool").
// true: it fits. false: one message written.
bool checkCommandText(const char* what, const std::string& text, bool mayBeEmpty);

// The longest label a package takes: a product's name and version on one line, which
// info, list and the stub's --sfx-list show after the column of their names.
constexpr std::size_t MAX_LABEL_SIZE = 256;

// Refuses a --label text that would not show as given on one line: empty, longer than
// MAX_LABEL_SIZE, or holding a byte that visibleText escapes (a line end, a tab, another
// control, or one of the C1 controls). A label without these holds no byte of a ZIP
// record's signature either ("PK" and two bytes below 8), so that no reader can take a
// part of it for a record. true: fine. false: one message written.
bool checkLabelText(const std::string& label);

// Refuses a template that names "%ca-bundle.crt%" when the archive has no top-level
// ca-bundle.crt file for it to point to; the advice fits where the archive came from
// (`archiveGiven`: --zip). true: fine. false: one message written.
bool checkCaBundle(const std::string& commandTemplate, const std::vector<ArchiveEntry>& entries, bool archiveGiven);

// Refuses entries the stub cannot unpack: encrypted ones, and methods other than stored
// and deflated. true: none. false: a message naming each (up to a few) written.
bool checkEntriesUnpackable(const std::vector<ArchiveEntry>& entries);

// Refuses entries the stub would not unpack as they stand, so that a package never runs
// without part of its payload or with a file where its maker put a link: names the stub
// skips (entryNameRefusal: leading outside the extraction directory, or holding a
// backslash) and symbolic links, which it writes as regular files holding the link's
// target. true: none. false: a message naming each (up to a few) written.
bool checkEntriesKept(const std::vector<ArchiveEntry>& entries);

// Refuses a template whose program records no Unix mode in the archive and would be
// extracted without an execute bit. true: fine. false: one message written.
bool checkProgramMode(const std::string& commandTemplate, const std::vector<ArchiveEntry>& entries);

// Warns, on standard error, where a package would surprise its maker: the program of
// the template or of the extra-tool command is not a file in the archive or not
// executable there; an entry records no Unix mode, or mode 0; placeholder text that will
// not expand as meant. Returns the number of warnings written.
int warnAboutPackage(const std::string& commandTemplate, bool extraToolGiven, const std::string& extraToolCommand,
                     const std::vector<ArchiveEntry>& entries);
