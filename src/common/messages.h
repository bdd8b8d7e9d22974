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
