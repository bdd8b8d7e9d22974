#pragma once

// The stub's tagged messages. Neither helper adds a line end: some of the system's
// messages end without one. Standard output is flushed before anything goes to standard
// error, so that an open "Extracting to ..." line or an announcement is not overtaken
// when standard output is a pipe.

// Writes "-E- " and the formatted text to standard error.
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "-I- " and the formatted text to standard output.
void printInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the formatted text, untagged, to standard output (the extraction driver's own
// messages, and texts such as " Done").
void printPlain(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the formatted text, untagged, to standard error, after flushing standard output.
void printPlainError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output and standard error; called before a command is started.
void flushOutput();

// Fixed wordings. These messages are read by people and by the scripts that have run
// packages for years, which match them byte for byte: their spelling, spacing, colons
// and missing line ends are part of the interface and stay exactly as they are, however
// they read. Each use carries a "fixed wording" comment pointing here.
//   "-E- Devices is not Specifed\n"                     (launcher/command_line.cpp)
//   "-E- No valid attachment found\n"                   (launcher/run_sequence.cpp)
//   "\n-E- Failed to parse file\n"                      (launcher/run_sequence.cpp)
//   "-E- Failed to get CWD."  (no line end)             (launcher/launch_context.cpp)
//   "-E- Failed to readlink at path : '%s'\n"           (launcher/launch_context.cpp)
//   "-I- Please consider using the following options:\n" (launcher/run_sequence.cpp)
//   "\n-I- Executing cmd : %s\n"                        (command/command_runner.cpp)
//   "-E- Failed to seek file end, file :'%s'\n"         (package/package_layout.cpp, signed_package.cpp)
//   "-E- Failed to seek start offset, file '%s'\n"      (package/package_layout.cpp)
//   "-E- Extractor layout version : '%s' differs than expected '%s', ..." and
//   "-E- Failed to find version pattern, ... make sure to have the latest ZOR\n"
//                                                       (package/trailer_search.cpp)
//   "error %d with zipfile in unzGetGlobalInfo \n" (the blank before the line end)
//                                                       (extract/entry_walk.cpp)
//   "Error changing into %s, aborting\n"                (extract/extract_archive.cpp)
//   "error in writing extracted file\n", "Error allocating memory\n",
//   "couldn't create directory %s\n"                    (extract/extract_entry.cpp)
