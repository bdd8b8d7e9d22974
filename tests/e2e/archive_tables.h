#pragma once

// The tables of archives that the hostile-input tests run and that verify and --sfx-check
// must judge as a run of the stub does: damaged ones, whose run must fail, odd but safe
// ones, and those other writers make. Each is built here from the tests' own writers, in
// the directory `dir`, which the builders use for their scratch files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

namespace hostile {

// Sets the 16-bit little-endian field at `offset` of every record with `signature`.
inline void patchRecords(std::string& zip, const std::string& signature, std::size_t offset, std::uint16_t value) {
  for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
    zip[at + offset] = static_cast<char>(value & 0xff);
    zip[at + offset + 1] = static_cast<char>(value >> 8);
  }
}
inline const std::string LOCAL_HEADER("PK\x03\x04", 4);
inline const std::string CENTRAL_HEADER("PK\x01\x02", 4);

struct DamagedCase {
  const char* name;
  std::function<std::string(const std::string&)> archive;
  std::string out;  // the whole of standard output: the entry's own message, if any
  // What an extraction-only run leaves in the extraction directory, partly filled, for
  // the rows whose damage lies in an entry; such a run is not made when empty.
  std::vector<std::string> leftExtractOnly;
  std::string hint = {};  // the line the run ends with: what is damaged, and what to do
};

// The bytes of the entry `name` begin at the end of its local header.
inline std::size_t entryData(const std::string& zip, const std::string& name) {
  auto field16 = [&zip](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  for (std::size_t at = zip.find(LOCAL_HEADER); at != std::string::npos; at = zip.find(LOCAL_HEADER, at + 1)) {
    const std::size_t nameLength = field16(at + 26), extraLength = field16(at + 28);
    if (nameLength == name.size() && zip.compare(at + 30, nameLength, name) == 0) {
      return at + 30 + nameLength + extraLength;
    }
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

// The payload with an entry "bad" of 5003 bytes made as `shape` says, then "after".
inline std::string payloadWithBad(const std::string& dir, const std::function<void(ZipEntrySpec&)>& shape) {
  ZipEntrySpec bad = fileEntry("bad", std::string(5000, 'b') + "end");
  shape(bad);
  return zipBytes((dir + "/z.zip"), reportPayload({bad, fileEntry("after", "")}));
}

// An archive made by Info-ZIP zip in a directory holding a report script and `name`.
inline std::string infoZipPayload(const std::string& dir, const std::string& name, const std::string& bytes,
                                  const std::vector<InfoZipRun>& runs) {
  makeDirs((dir + "/src"));
  writeFile((dir + "/src/report.sh"), "#!/bin/sh\necho \"pwd=$(pwd)\"\n", 0755);
  writeFile((dir + "/src/" + name), bytes);
  std::string zip = infoZipBytes((dir + "/z.zip"), (dir + "/src"), runs);
  removeScratchTree((dir + "/src"));
  (void)unlink((dir + "/z.zip").c_str());  // by-product
  return zip;
}

// Archives whose payload cannot be unpacked intact, with what the run prints.
inline std::vector<DamagedCase> damagedCases() {
  const std::vector<std::string> leftWithBad = {"pkg/", "pkg/bad", "pkg/ca-bundle.crt", "pkg/report.sh"};
  return {
      {"truncated archive",
       [](const std::string& dir) {
         std::string zip = zipBytes((dir + "/z.zip"), reportPayload({fileEntry("data.bin", std::string(5000, 'd'))}));
         return zip.substr(0, zip.size() / 2);
       },
       "",
       {}},
      {"archive cut 100 bytes short of its end",
       [](const std::string& dir) {
         std::string zip =
             zipBytes((dir + "/z.zip"), reportPayload({fileEntry("data.bin", std::string(1u << 20, 'd'))}));
         return zip.substr(0, zip.size() - 100);
       },
       "",
       {}},
      {"unsupported compression method",
       [](const std::string& dir) {
         std::string zip = zipBytes((dir + "/z.zip"), reportPayload());
         patchRecords(zip, LOCAL_HEADER, 8, 14);
         patchRecords(zip, CENTRAL_HEADER, 10, 14);
         return zip;
       },
       "error -103 with zipfile in unzOpenCurrentFilePassword\n"
       "error in entry report.sh: compressed with method 14; the stub unpacks only stored, deflated and Zstandard "
       "entries\n",
       {}},
      {"central directory understates the size",
       [](const std::string& dir) {
         std::vector<ZipEntrySpec> entries = reportPayload({fileEntry("data.txt", std::string(20000, 'x'))});
         std::string zip = zipBytes((dir + "/z.zip"), entries);
         std::size_t central = zip.rfind(CENTRAL_HEADER);  // data.txt is the last entry
         zip[central + 24] = 0x10;                         // 20000 -> 10000 + its low byte
         zip[central + 25] = 0x27;
         return zip;
       },
       "error -103 with zipfile in unzOpenCurrentFilePassword\n"
       "error in entry data.txt: its data cannot be opened (minizip error -103)\n",
       {}},
      {"central directory overstates the size of a stored entry",
       [](const std::string& dir) {
         ZipEntrySpec stored = fileEntry("data.txt", std::string(3000, 'x'));
         stored.deflate = false;
         std::string zip = zipBytes((dir + "/z.zip"), reportPayload({stored}));
         std::size_t central = zip.rfind(CENTRAL_HEADER);
         zip[central + 21] = static_cast<char>(zip[central + 21] + 1);  // compressed size + 256
         zip[central + 25] = static_cast<char>(zip[central + 25] + 1);  // uncompressed size + 256
         return zip;
       },
       "the archive is not intact: entry 3 reaches into the central directory or past it\n",
       {}},
      {"stored bytes that fail their CRC-32",
       [](const std::string& dir) {
         std::string zip = payloadWithBad(dir, [](ZipEntrySpec& bad) { bad.deflate = false; });
         zip[entryData(zip, "bad") + 3] = '#';
         return zip;
       },
       "error -105 with zipfile in unzCloseCurrentFile\n"
       "error in entry bad: CRC-32 mismatch: its data is damaged; its file is removed\n",
       {"pkg/", "pkg/ca-bundle.crt", "pkg/report.sh"}},
      {"stored bytes that fail their CRC-32 (Info-ZIP zip -0)",
       [](const std::string& dir) {
         std::string zip =
             infoZipPayload(dir, "notes.txt", "firmware notes\n", {{{"-0", "-X"}, {"report.sh", "notes.txt"}, ""}});
         zip[entryData(zip, "notes.txt")] ^= 0x20;
         return zip;
       },
       "error -105 with zipfile in unzCloseCurrentFile\n"
       "error in entry notes.txt: CRC-32 mismatch: its data is damaged; its file is removed\n",
       {}},
      {"encrypted entry",
       [](const std::string& dir) { return payloadWithBad(dir, [](ZipEntrySpec& bad) { bad.password = "secret"; }); },
       "error -103 with zipfile in unzOpenCurrentFilePassword\n"
       "error in entry bad: encrypted; the stub supplies no password\n",
       {"pkg/", "pkg/ca-bundle.crt", "pkg/report.sh"}},
      {"encrypted entry (Info-ZIP zip -P)",
       [](const std::string& dir) {
         return infoZipPayload(dir, "secret.txt", "the payload\n",
                               {{{}, {"report.sh"}, ""}, {{"-P", "secret"}, {"secret.txt"}, ""}});
       },
       "error -103 with zipfile in unzOpenCurrentFilePassword\n"
       "error in entry secret.txt: encrypted; the stub supplies no password\n",
       {}},
      {"invalid deflate data",
       [](const std::string& dir) {
         std::string zip = payloadWithBad(dir, [](ZipEntrySpec&) {});
         zip[entryData(zip, "bad")] = '\xff';
         return zip;
       },
       "error -3 with zipfile in unzReadCurrentFile\nerror in entry bad: reading or inflating fails (error -3)\n",
       leftWithBad},
      {"bytes that are no archive at all", [](const std::string&) { return std::string(4096, 'P'); }, "", {}},
      {"empty archive region", [](const std::string&) { return std::string(); }, "", {}},
  };
}

// Names that would leave the extraction directory; `absolute` is an absolute path to try.
inline std::vector<std::string> unsafeNames(const std::string& absolute) {
  return {"../escape-1",
          "a/../../escape-2",
          "..\\escape-3",
          "a\\..\\..\\escape-4",
          "/" + absolute.substr(1),
          "\\abs-escape-5",
          ".."};
}
inline std::vector<std::string> backslashedNames() {
  return {"test\\Hello.txt", "Hel\\lo.txt", "dir\\"};
}

// The report payload with every unsafe and backslashed name, one that would repaint the
// terminal, and "after.txt" last.
inline std::string unsafeNamesArchive(const std::string& dir, const std::string& absolute) {
  std::vector<ZipEntrySpec> more;
  for (const std::string& name : unsafeNames(absolute)) more.push_back(fileEntry(name, "escaped\n"));
  more.push_back(fileEntry("../\x1b[2J\x1b[31mescape-6\r", "escaped\n"));
  for (const std::string& name : backslashedNames()) more.push_back(fileEntry(name, ""));
  more.push_back(fileEntry("after.txt", "still unpacked\n"));
  return zipBytes(dir + "/z.zip", reportPayload(more));
}

// A name of at least 300 bytes in short parts.
inline std::string longEntryName() {
  std::string name;
  while (name.size() < 290) name += "directory/";
  return name + "file-at-300.txt";
}

// Entries odd but safe: a link, a set-user-ID tool, one name twice, a long name, no mode.
inline std::string oddButSafeArchive(const std::string& dir) {
  return zipBytes(dir + "/z.zip", reportPayload({
                                      fileEntry("link", "../../outside-target", 0120777),
                                      fileEntry("setuid-tool", "#!/bin/sh\n", 0104755),
                                      fileEntry("same.txt", "first\n"),
                                      fileEntry("same.txt", "second\n"),
                                      fileEntry(longEntryName(), "long\n"),
                                      fileEntry("no-mode", "bare\n", 0),
                                  }));
}

// What Info-ZIP zip makes of a library with its link (-y) and of a file from MS-DOS (-k).
// Empty when zip is not installed.
inline std::string infoZipLinkArchive(const std::string& dir) {
  if (access("/usr/bin/zip", X_OK) != 0) {
    return std::string();
  }
  makeDirs(dir + "/src/lib");
  writeFile(dir + "/src/report.sh", "#!/bin/sh\necho \"pwd=$(pwd)\"\n", 0755);
  writeFile(dir + "/src/lib/libfoo.so.1", "ELF", 0755);
  EXPECT_EQ(symlink("libfoo.so.1", (dir + "/src/lib/libfoo.so").c_str()), 0);
  writeFile(dir + "/src/notes.txt", "notes\r\n", 0600);
  const std::string zip =
      infoZipBytes(dir + "/z.zip", dir + "/src",
                   {{{"-y"}, {"report.sh", "lib/libfoo.so.1", "lib/libfoo.so"}, ""}, {{"-k"}, {"notes.txt"}, ""}});
  removeScratchTree(dir + "/src");
  (void)unlink((dir + "/z.zip").c_str());  // by-product
  return zip;
}

// One archive of a table, and whether a run of the stub runs its command.
struct ArchiveCase {
  std::string what;
  std::string archive;
  bool runs;
};

// An entry "name" that records no Unix mode, as archivers on FAT and NTFS write it.
inline ZipEntrySpec dosEntry(const std::string& name, const std::string& bytes, std::uint32_t attributes) {
  ZipEntrySpec entry = fileEntry(name, bytes, 0);
  entry.unixHost = false;
  entry.dosAttributes = attributes;
  return entry;
}

// Trees whose making a real run finds impossible on the file system, and directories
// recorded otherwise than by a trailing slash, which it makes.
inline std::vector<ArchiveCase> treeRuleCases(const std::string& dir) {
  const auto payload = [&dir](std::vector<ZipEntrySpec> more) { return zipBytes(dir + "/z.zip", reportPayload(more)); };
  return {
      {"a name part of 256 bytes", payload({fileEntry("d/" + std::string(256, 'n'), "x")}), false},
      {"a name part of 255 bytes", payload({fileEntry("d/" + std::string(255, 'n'), "x")}), true},
      {"a file, then a directory of its name", payload({fileEntry("a/b", "x"), fileEntry("a/b/", "", 040755)}), false},
      {"a directory, then a file of its name", payload({fileEntry("a/b/", "", 040755), fileEntry("a/b", "x")}), false},
      {"a file, then a file inside it", payload({fileEntry("a/b", "x"), fileEntry("a/./b//c", "y")}), false},
      {"a link entry used as a directory",
       payload({fileEntry("lib", "real-lib", 0120777), fileEntry("lib/libfoo.so", "ELF")}), false},
      {"a file named as the extraction directory", payload({fileEntry(".", "x")}), false},
      {"directories marked only by the DOS attribute",
       payload({dosEntry("DOCS", "", 0x10), dosEntry("DOCS/README.TXT", "text\r\n", 0x20)}), true},
      {"a directory by its Unix mode, without a slash",
       payload({fileEntry("bin", "", 040755), fileEntry("bin/tool", "#!/bin/sh\n", 0100755)}), true},
  };
}

// `value` as `count` little-endian bytes.
inline std::string littleEndianBytes(std::uint64_t value, std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

// Archives as other writers make them, with extra fields the stub need not understand.
inline std::vector<ArchiveCase> interoperabilityCases(const std::string& dir) {
  const auto payload = [&dir](std::vector<ZipEntrySpec> more) { return zipBytes(dir + "/z.zip", reportPayload(more)); };
  ZipEntrySpec aligned = storedEntry("aligned.bin", std::string(100, 'a'));
  aligned.localExtra = extraField(0xd935, std::string(7, '\0'));  // padding that aligns its data
  ZipEntrySpec stamped = fileEntry("stamped.txt", "time\n");
  stamped.localExtra = extraField(0x5455, "\x07");  // all three times announced, none given
  stamped.centralExtra = extraField(0x5455, "\x07\x01");
  // The last record's extra field claims more bytes than the whole archive holds.
  ZipEntrySpec overlong = fileEntry("overlong.txt", "extra\n");
  overlong.centralExtra = extraField(0x7875, "\x01\x04");
  std::string overlongZip = payload({overlong});
  const std::string field = extraField(0x7875, "\x01\x04");
  const std::size_t at = overlongZip.rfind(field);
  if (at != std::string::npos) overlongZip.replace(at + 2, 2, littleEndianBytes(0x4000, 2));
  std::vector<ArchiveCase> cases = {
      {"local extra fields that align the data", payload({aligned}), true},
      {"extended timestamps shorter than their flags say", payload({stamped}), true},
      {"an extra field longer than the archive", overlongZip, true},
      {"a link entry (minizip)", payload({fileEntry("link", "target", 0120777)}), true},
  };
  const std::string linked = infoZipLinkArchive(dir);
  if (!linked.empty()) cases.push_back({"a library and its link (Info-ZIP zip -y), a DOS file (-k)", linked, true});
  return cases;
}

}  // namespace hostile
