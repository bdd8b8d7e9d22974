// Signed packages as processes: each row a real package written by the generator under
// test, run by a stub trusting the test keys, compiled with them or made by `trust` from
// the template, which must run what is signed by a key it trusts and otherwise end with
// its one line and 252, having extracted and run nothing and left nothing behind;
// `kuv_fwsfx_gen verify --key` must give the same verdict in the same words. A stub
// without keys runs a signed package as an unsigned one.

#include <fcntl.h>
#include <signal.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/files.h"
#include "support/other_user_watch.h"
#include "support/private_mount.h"
#include "support/private_tmp.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

// <sys/mount.h> defines a BLOCK_SIZE of its own, which this file's block is not.
#undef BLOCK_SIZE

namespace {

// The block at the end of a signed package: magic 16, format 4, key id 8, signature 64.
constexpr std::size_t BLOCK_SIZE = 92;
constexpr std::size_t KEY_ID_OFFSET = 20;
constexpr std::size_t KEY_ID_SIZE = 8;
constexpr std::size_t TRAILER_SIZE = 300;
// A byte of the ELF identification's padding, which the kernel does not read: flipped,
// the stub still starts, and only the signature can tell.
constexpr std::size_t STUB_PADDING_BYTE = 10;
constexpr char TOOL[] = "#!/bin/sh\necho \"tool ran: $*\"\n: > \"$1\"\n";
// The marker of a trusting stub's key table, which the generator looks for.
constexpr char KEY_TABLE_MARKER[] = "KUV_FWSFX KEYS 1";

enum class Stub { ONE_KEY, TWO_KEYS };
enum class Signer { NONE, FIRST, SECOND, STRANGER };
enum class Damage {
  NONE,
  FLIP_STUB,
  FLIP_ARCHIVE,
  FLIP_TRAILER,
  FLIP_SIGNATURE,
  FLIP_KEY_ID,
  CUT_BLOCK,
  SECOND_BLOCK,
  BYTES_AFTER_BLOCK,
};
enum class Verdict { RUNS, UNSIGNED, UNTRUSTED, MISMATCH, CUT_OR_FOLLOWED, TRAILER_NOT_AT_BLOCK };

struct Row {
  const char* name;
  Stub stub;
  Signer signer;
  Damage damage;
  Verdict verdict;
  const char* verifyKey;  // the test key verify --key is given: "first" or "second"
};

const Row ROWS[] = {
    {"unsigned", Stub::ONE_KEY, Signer::NONE, Damage::NONE, Verdict::UNSIGNED, "first"},
    {"signed by the trusted key", Stub::ONE_KEY, Signer::FIRST, Damage::NONE, Verdict::RUNS, "first"},
    {"signed by an untrusted key", Stub::ONE_KEY, Signer::STRANGER, Damage::NONE, Verdict::UNTRUSTED, "first"},
    {"signed by the other test key", Stub::ONE_KEY, Signer::SECOND, Damage::NONE, Verdict::UNTRUSTED, "first"},
    {"a byte of the stub flipped", Stub::ONE_KEY, Signer::FIRST, Damage::FLIP_STUB, Verdict::MISMATCH, "first"},
    {"a byte of the archive flipped", Stub::ONE_KEY, Signer::FIRST, Damage::FLIP_ARCHIVE, Verdict::MISMATCH, "first"},
    {"a byte of the trailer flipped", Stub::ONE_KEY, Signer::FIRST, Damage::FLIP_TRAILER, Verdict::MISMATCH, "first"},
    {"a byte of the signature flipped", Stub::ONE_KEY, Signer::FIRST, Damage::FLIP_SIGNATURE, Verdict::MISMATCH,
     "first"},
    {"a byte of the key id flipped", Stub::ONE_KEY, Signer::FIRST, Damage::FLIP_KEY_ID, Verdict::UNTRUSTED, "first"},
    {"the block cut short", Stub::ONE_KEY, Signer::FIRST, Damage::CUT_BLOCK, Verdict::CUT_OR_FOLLOWED, "first"},
    {"two blocks", Stub::ONE_KEY, Signer::FIRST, Damage::SECOND_BLOCK, Verdict::TRAILER_NOT_AT_BLOCK, "first"},
    {"bytes after the block", Stub::ONE_KEY, Signer::FIRST, Damage::BYTES_AFTER_BLOCK, Verdict::CUT_OR_FOLLOWED,
     "first"},
    {"two keys, signed by the first", Stub::TWO_KEYS, Signer::FIRST, Damage::NONE, Verdict::RUNS, "first"},
    {"two keys, signed by the second", Stub::TWO_KEYS, Signer::SECOND, Damage::NONE, Verdict::RUNS, "second"},
    {"two keys, signed by neither", Stub::TWO_KEYS, Signer::STRANGER, Damage::NONE, Verdict::UNTRUSTED, "second"},
    {"two keys, unsigned", Stub::TWO_KEYS, Signer::NONE, Damage::NONE, Verdict::UNSIGNED, "second"},
};

std::string hexOf(const std::string& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += DIGITS[byte >> 4];
    hex += DIGITS[byte & 0xf];
  }
  return hex;
}

// The one line a refusal writes, naming `package`; the key id is read from its block.
std::string refusalLine(Verdict verdict, const std::string& package, const std::string& bytes) {
  const std::string prefix = "-E- Package '" + package + "' ";
  const std::string changed = prefix + "was changed after it was signed: ";
  switch (verdict) {
    case Verdict::RUNS:
      return "";
    case Verdict::UNSIGNED:
      return prefix + "is not signed: it ends in no signature block\n";
    case Verdict::UNTRUSTED:
      return prefix + "is signed by key " + hexOf(bytes.substr(bytes.size() - BLOCK_SIZE + KEY_ID_OFFSET, KEY_ID_SIZE)) +
             ", which is not a trusted key\n";
    case Verdict::MISMATCH:
      return changed + "its signature does not match its bytes\n";
    case Verdict::CUT_OR_FOLLOWED:
      return changed + "its signature block is cut short or followed by other bytes\n";
    case Verdict::TRAILER_NOT_AT_BLOCK:
      return changed + "its trailer does not end where its signature block begins\n";
  }
  return "";
}

// The names of the entries created in the directory `watch` watches, as far as its
// events have been queued.
std::multiset<std::string> createdNames(int watch) {
  std::multiset<std::string> names;
  alignas(inotify_event) char events[64 * 1024];
  ssize_t count = 0;
  while ((count = read(watch, events, sizeof events)) > 0) {
    for (ssize_t at = 0; at < count;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0) names.insert(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names;
}

// A file system of one file, "pkg", served through the kernel's user-space file system
// interface by a server that changes its answer, as a file server or another host of a
// network file system can: the reads through an open file get `first` until
// `coveringReads` of them have covered `changedAt`; every later read (and every page the
// kernel maps) gets `bytes`. Each read reaches the server, none is answered from a cache.
struct ChangingFile {
  std::string bytes, first;
  std::size_t changedAt = 0;
  int coveringReads = 1;
};

void putU16(std::string& out, std::uint16_t value) {
  out.append(reinterpret_cast<const char*>(&value), 2);
}
void putU32(std::string& out, std::uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), 4);
}
void putU64(std::string& out, std::uint64_t value) {
  out.append(reinterpret_cast<const char*>(&value), 8);
}

std::string fuseAttributes(std::uint64_t inode, std::uint32_t mode, std::uint64_t size) {
  std::string attributes;
  for (std::uint64_t value : {inode, size, (size + 511) / 512, std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0}}) {
    putU64(attributes, value);
  }
  for (std::uint32_t value : {0u, 0u, 0u, mode, 1u, 0u, 0u, 0u, 4096u, 0u}) {
    putU32(attributes, value);
  }
  return attributes;
}

// Answers the kernel on `fd` until the file system is unmounted: 0, or 1 on a fault.
int serveChangingFile(int fd, const ChangingFile& file) {
  enum : std::uint32_t {
    LOOKUP = 1,
    FORGET = 2,
    GETATTR = 3,
    OPEN = 14,
    READ = 15,
    RELEASE = 18,
    FLUSH = 25,
    INIT = 26,
    OPENDIR = 27,
    RELEASEDIR = 29,
    INTERRUPT = 36,
    DESTROY = 38,
    BATCH_FORGET = 42,
  };
  constexpr std::uint32_t DIRECT_IO = 1;
  constexpr std::size_t HEADER_SIZE = 40;
  std::vector<char> message((1 << 20) + 4096);
  int coveringServed = 0;
  for (;;) {
    const ssize_t count = read(fd, message.data(), message.size());
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == ENODEV ? 0 : 1;
    }
    if (static_cast<std::size_t>(count) < HEADER_SIZE) return 1;
    std::uint32_t opcode = 0;
    std::uint64_t unique = 0, node = 0;
    std::memcpy(&opcode, message.data() + 4, 4);
    std::memcpy(&unique, message.data() + 8, 8);
    std::memcpy(&node, message.data() + 16, 8);
    const char* body = message.data() + HEADER_SIZE;
    std::string out;
    int error = 0;
    switch (opcode) {
      case INIT: {
        std::uint32_t readahead = 0;
        std::memcpy(&readahead, body + 8, 4);
        for (std::uint32_t value : {7u, 31u, readahead, 0u}) putU32(out, value);
        putU16(out, 16);
        putU16(out, 12);
        putU32(out, 1 << 17);  // largest write
        putU32(out, 1);        // time granularity
        putU16(out, 32);       // pages per request
        putU16(out, 0);
        out.append(32, '\0');
        break;
      }
      case LOOKUP:
        if (std::strcmp(body, "pkg") != 0) {
          error = ENOENT;
          break;
        }
        for (std::uint64_t value : {std::uint64_t{2}, std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0}}) {
          putU64(out, value);
        }
        putU64(out, 0);
        out += fuseAttributes(2, 0100755, file.bytes.size());
        break;
      case GETATTR:
        putU64(out, 0);
        putU64(out, 0);
        out += node == 1 ? fuseAttributes(1, 040755, 0) : fuseAttributes(2, 0100755, file.bytes.size());
        break;
      case OPEN:
      case OPENDIR:
        putU64(out, 0);
        putU32(out, DIRECT_IO);
        putU32(out, 0);
        break;
      case READ: {
        std::uint64_t offset = 0;
        std::uint32_t size = 0, readFlags = 0;
        std::memcpy(&offset, body + 8, 8);
        std::memcpy(&size, body + 16, 4);
        std::memcpy(&readFlags, body + 20, 4);
        // A page the kernel maps for the running program comes without flags; what the
        // program itself reads through its open file comes with them.
        const bool fromFirst = coveringServed < file.coveringReads && readFlags != 0;
        if (fromFirst && offset <= file.changedAt && file.changedAt < offset + size) ++coveringServed;
        const std::string& source = fromFirst ? file.first : file.bytes;
        if (offset < source.size()) out = source.substr(offset, size);
        break;
      }
      case FORGET:
      case BATCH_FORGET:
      case INTERRUPT:
        continue;  // no answer
      case RELEASE:
      case FLUSH:
      case RELEASEDIR:
      case DESTROY:
        break;
      default:
        error = ENOSYS;
    }
    std::string reply;
    putU32(reply, static_cast<std::uint32_t>(16 + out.size()));
    putU32(reply, static_cast<std::uint32_t>(-error));
    putU64(reply, unique);
    reply += out;
    if (write(fd, reply.data(), reply.size()) < 0 && errno != ENOENT) return 1;
    if (opcode == DESTROY) return 0;
  }
}

class SignedPackageTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (trustedStubUnderTest().empty() || twoKeyStubUnderTest().empty() || testKeyDir().empty()) {
      GTEST_SKIP() << "this tree builds no stubs with test keys (SFX_TEST_KEY_STUBS=OFF)";
    }
    ASSERT_TRUE(writeZip(path("payload.zip"), {fileEntry("tool", TOOL, 0100755)}));
    ProcessResult made = runProcess(generatorUnderTest(), {"keygen", "-q", "-o", path("stranger")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }

  std::string keyFile(Signer signer) const {
    switch (signer) {
      case Signer::NONE:
        return "";
      case Signer::FIRST:
        return testKeyDir() + "/first.key";
      case Signer::SECOND:
        return testKeyDir() + "/second.key";
      case Signer::STRANGER:
        return path("stranger.key");
    }
    return "";
  }

  std::vector<std::string> createArguments(const std::string& name, const std::string& stub, Signer signer) {
    std::vector<std::string> arguments = {"create", "-q", "--stub", stub, "--zip", path("payload.zip"),
                                          "--cmd", "./tool %argv%", "-o", path(name)};
    if (signer != Signer::NONE) {
      arguments.insert(arguments.end() - 2, {"--sign", keyFile(signer)});
    }
    return arguments;
  }

  // The package of `stub`, signed by `signer`, written by the generator under test.
  std::string makePackage(const std::string& name, const std::string& stub, Signer signer) {
    ProcessResult made = runProcess(generatorUnderTest(), createArguments(name, stub, signer));
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return readFile(path(name));
  }

  // The package of a trusting `stub` that no machine runs (unsigned, or signed by a key
  // the stub does not trust), which create refuses to make: made on a copy of the stub
  // whose key table's marker is changed, so that the generator no longer finds the table.
  // The stub itself never reads its marker: the copy trusts the keys the stub trusts.
  // This is what anyone who can edit a stub can do, and what create cannot stop.
  std::string makeRefusedPackage(const std::string& name, const std::string& stub, Signer signer) {
    ProcessResult refused = runProcess(generatorUnderTest(), createArguments(name, stub, signer));
    EXPECT_EQ(refused.exitCode, 1) << "create made a package its stub refuses";
    EXPECT_NE(refused.err.find("-E- stub '" + stub + "' "), std::string::npos) << refused.err;
    EXPECT_FALSE(pathExists(path(name)));
    std::string bytes = readFile(stub);
    const std::string::size_type marker = bytes.find(KEY_TABLE_MARKER);
    EXPECT_NE(marker, std::string::npos);
    if (marker != std::string::npos) bytes[marker] ^= 0x20;
    writeFile(path(name + ".stub"), bytes, 0755);
    return makePackage(name, path(name + ".stub"), signer);
  }

  // A stub made by `trust` from the template stub, trusting the test keys named.
  std::string trustStub(const std::string& name, const std::vector<std::string>& keys) {
    std::vector<std::string> arguments = {"trust", "-q", "--stub", templateStubUnderTest(), "-o", path(name)};
    for (const std::string& key : keys) {
      arguments.insert(arguments.end() - 2, {"--key", testKeyDir() + "/" + key + ".pub"});
    }
    ProcessResult made = runProcess(generatorUnderTest(), arguments);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return path(name);
  }
};

// Whether the stub of `stub` trusts the key that signs as `signer`.
bool trusts(Stub stub, Signer signer) {
  return signer == Signer::FIRST || (stub == Stub::TWO_KEYS && signer == Signer::SECOND);
}

std::string damaged(std::string bytes, Damage damage, std::size_t stubSize) {
  switch (damage) {
    case Damage::NONE:
      break;
    case Damage::FLIP_STUB:
      bytes[STUB_PADDING_BYTE] ^= 0x01;
      break;
    case Damage::FLIP_ARCHIVE:
      bytes[stubSize + (bytes.size() - BLOCK_SIZE - TRAILER_SIZE - stubSize) / 2] ^= 0x01;
      break;
    case Damage::FLIP_TRAILER:
      // In the NUL padding of the command section: the stub would read the same command.
      bytes[bytes.size() - BLOCK_SIZE - TRAILER_SIZE + 200] ^= 0x01;
      break;
    case Damage::FLIP_SIGNATURE:
      bytes[bytes.size() - 1] ^= 0x01;
      break;
    case Damage::FLIP_KEY_ID:
      bytes[bytes.size() - BLOCK_SIZE + KEY_ID_OFFSET] ^= 0x01;
      break;
    case Damage::CUT_BLOCK:
      bytes.resize(bytes.size() - 30);
      break;
    case Damage::SECOND_BLOCK:
      bytes += bytes.substr(bytes.size() - BLOCK_SIZE);
      break;
    case Damage::BYTES_AFTER_BLOCK:
      bytes += "trailing bytes\n";
      break;
  }
  return bytes;
}

TEST_F(SignedPackageTest, TrustedStubRunsOnlyWhatItsKeysSignedUnchanged) {
  struct Stubs {
    const char* made;
    std::string oneKey;
    std::string twoKeys;
  };
  const Stubs stubs[] = {
      {"compiled with the keys", trustedStubUnderTest(), twoKeyStubUnderTest()},
      {"made by trust", trustStub("trusted-one", {"first"}), trustStub("trusted-two", {"first", "second"})},
  };
  for (const Stubs& made : stubs) {
    for (const Row& row : ROWS) {
      SCOPED_TRACE(std::string(made.made) + ": " + row.name);
      const std::string stub = row.stub == Stub::ONE_KEY ? made.oneKey : made.twoKeys;
      const std::string name = std::string("pkg-") + std::to_string(&made - stubs) + "-" + std::to_string(&row - ROWS);
      const std::string package = trusts(row.stub, row.signer) ? makePackage(name + ".made", stub, row.signer)
                                                                : makeRefusedPackage(name + ".made", stub, row.signer);
      const std::string bytes = damaged(package, row.damage, sizeOf(stub));
      writeFile(path(name), bytes, 0755);
      const std::string work = path(name + "-work");
      makeDirs(work, 0755);
      const std::string marker = path(name + "-ran");
      // What the run makes in its directory, read once it has ended: a refused package has
      // had no byte written, not even an archive file removed again.
      const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, work.c_str(), IN_CREATE), 0);

      ProcessResult run = runProcess(path(name), {"--sfx-extract-dir", work, marker});
      EXPECT_EQ(createdNames(watch).count("archive.zip"), row.verdict == Verdict::RUNS ? 1u : 0u);
      (void)close(watch);  // only read
      ProcessResult verify =
          runProcess(generatorUnderTest(), {"verify", "-q", "--key", testKeyDir() + "/" + row.verifyKey + ".pub",
                                            realScratch + "/" + name});
      const std::string refusal = refusalLine(row.verdict, realScratch + "/" + name, bytes);
      // The check judges the signature first, as the run does, and in its words.
      ProcessResult check = runProcess(path(name), {"--sfx-check"});
      EXPECT_EQ(check.exitCode, row.verdict == Verdict::RUNS ? 0 : 252) << check.err;
      EXPECT_EQ(check.out, row.verdict == Verdict::RUNS ? "intact\n" : "");
      EXPECT_EQ(check.err, row.verdict == Verdict::RUNS ? "" : refusal);
      if (row.verdict == Verdict::RUNS) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "tool ran: " + marker + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(pathExists(marker));
        EXPECT_EQ(verify.exitCode, 0) << verify.err;
      } else {
        EXPECT_EQ(run.exitCode, 252);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, refusal);
        EXPECT_FALSE(pathExists(marker)) << "the command ran";
        EXPECT_EQ(verify.exitCode, 1);
        EXPECT_EQ(verify.err, refusal);
      }
      // Nothing stays of the run: neither the archive it carved nor what it extracted.
      EXPECT_EQ(listDir(work), std::vector<std::string>());
    }
  }
}

// A stub that `trust` filled is the stub compiled with the same keys, byte for byte. A
// tree whose stubs keep their symbols (the test tree's) names each stub's own key source
// there: those are compared without their symbols and debugging information.
TEST_F(SignedPackageTest, TrustMakesTheStubTheBuildCompiles) {
  struct Case {
    std::string compiled;
    std::vector<std::string> keys;
  };
  const Case cases[] = {{trustedStubUnderTest(), {"first"}}, {twoKeyStubUnderTest(), {"first", "second"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compiled);
    const std::string made = trustStub("made-" + std::to_string(c.keys.size()), c.keys);
    if (readFile(c.compiled).find(".symtab") != std::string::npos) {
      const std::string stubs[] = {c.compiled, made};
      for (const std::string& stub : stubs) {
        const std::string stripped = path(std::to_string(&stub - stubs) + ".stripped");
        ProcessResult strip = runProcess("/usr/bin/objcopy", {"--strip-all", stub, stripped});
        ASSERT_EQ(strip.exitCode, 0) << strip.err;
      }
      EXPECT_TRUE(readFile(path("0.stripped")) == readFile(path("1.stripped")));
    } else {
      EXPECT_TRUE(readFile(made) == readFile(c.compiled)) << "the two stubs differ";
    }
  }
}

// The template trusts no key: create refuses it, and a package made on it all the same
// is refused by the stub whatever signs it.
TEST_F(SignedPackageTest, TemplateStubRunsNothing) {
  const std::string stub = templateStubUnderTest();
  const std::string package = makeRefusedPackage("template.run", stub, Signer::FIRST);
  writeFile(path("pkg"), package, 0755);
  makeDirs(path("work"), 0755);
  ProcessResult run = runProcess(path("pkg"), {"--sfx-extract-dir", path("work"), path("ran")});
  EXPECT_EQ(run.exitCode, 252);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "-E- Package '" + realScratch + "/pkg' is refused: this stub trusts no key yet; make a trusting "
                     "stub with kuv_fwsfx_gen trust --key NAME.pub -o STUB\n");
  EXPECT_FALSE(pathExists(path("ran")));
  EXPECT_EQ(listDir(path("work")), std::vector<std::string>());
}

// The default run, in a fresh directory under /tmp: a refused package leaves nothing
// there, the archive it had copied out before the signature failed included.
TEST_F(SignedPackageTest, RefusedPackageLeavesNothingInTmp) {
  const std::string why = privateTmpUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    Damage damage;
    Verdict verdict;
  };
  const Case cases[] = {
      {"signed and intact", Damage::NONE, Verdict::RUNS},
      {"a byte of the archive flipped", Damage::FLIP_ARCHIVE, Verdict::MISMATCH},
      {"two blocks", Damage::SECOND_BLOCK, Verdict::TRAILER_NOT_AT_BLOCK},
  };
  const std::string stub = trustedStubUnderTest();
  const std::string made = makePackage("made", stub, Signer::FIRST);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = damaged(made, c.damage, sizeOf(stub));
    writeFile(path("pkg"), bytes, 0755);
    PrivateTmpResult run = runInPrivateTmp(path("pkg"), {"/tmp/in/ran"});
    if (c.verdict == Verdict::RUNS) {
      EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
      EXPECT_EQ(run.leftInIn, std::vector<std::string>{"/tmp/in/ran"});
    } else {
      EXPECT_EQ(run.process.exitCode, 252);
      EXPECT_EQ(run.process.err, refusalLine(c.verdict, "/tmp/in/pkg", bytes));
      EXPECT_EQ(run.leftInIn, std::vector<std::string>{}) << "the command ran";
    }
    EXPECT_EQ(run.leftInTmp, std::vector<std::string>{}) << "left behind in /tmp";
  }
}

// A signed package of many chunks, digested on worker threads while it is carved: it runs
// when intact and is refused for a byte flipped deep in its archive. A SIGTERM while it
// is carved ends the run through its usual finish, with nothing run and nothing left.
TEST_F(SignedPackageTest, LargePackageCheckedOnThreadsAndStoppedByTerm) {
  const ZipEntrySpec stored = storedEntry("blob.bin", noiseBytes(96u << 20, 1));
  ASSERT_TRUE(writeZip(path("payload.zip"), {fileEntry("tool", TOOL, 0100755), stored}));
  const std::string stub = trustedStubUnderTest();
  const std::string made = makePackage("made", stub, Signer::FIRST);
  struct Case {
    const char* name;
    Damage damage;
    Verdict verdict;
  };
  const Case cases[] = {
      {"intact", Damage::NONE, Verdict::RUNS},
      {"a byte of the archive flipped", Damage::FLIP_ARCHIVE, Verdict::MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = damaged(made, c.damage, sizeOf(stub));
    // A new file each time: the kernel may let go of the last run's image some
    // milliseconds after its exit, and rewriting that file fails with ETXTBSY till then
    // (seen here for 16-35 ms after a run of this large package).
    (void)std::remove(path("pkg").c_str());
    writeFile(path("pkg"), bytes, 0755);
    makeDirs(path("work"), 0755);
    ProcessResult run = runProcess(path("pkg"), {"--sfx-extract-dir", path("work"), path("ran")});
    if (c.verdict == Verdict::RUNS) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, "tool ran: " + path("ran") + "\n");
    } else {
      EXPECT_EQ(run.exitCode, 252);
      EXPECT_EQ(run.err, refusalLine(c.verdict, realScratch + "/pkg", bytes));
      EXPECT_FALSE(pathExists(path("ran")));
    }
    EXPECT_EQ(listDir(path("work")), std::vector<std::string>());
    (void)std::remove(path("ran").c_str());
  }

  (void)std::remove(path("pkg").c_str());  // a new file, as above
  writeFile(path("pkg"), made, 0755);
  RunningProcess running =
      startProcess(path("pkg"), {"--sfx-extract-dir", path("work"), path("ran")}, path("out"), path("err"));
  ASSERT_TRUE(waitForPath(path("work/archive.zip"), 60, running)) << readFile(path("err"));
  ASSERT_EQ(kill(running.pid, SIGTERM), 0);
  ProcessResult stopped = waitProcess(running);
  EXPECT_EQ(stopped.exitCode, 128 + SIGTERM) << stopped.out << stopped.err;
  EXPECT_EQ(stopped.out, "");
  EXPECT_FALSE(pathExists(path("ran"))) << "the command ran after the signal";
  EXPECT_EQ(listDir(path("work")), std::vector<std::string>()) << "left behind";
}

// What a stub without keys makes of a signed package: the block is trailing bytes to it.
TEST_F(SignedPackageTest, StubWithoutKeysRunsSignedPackageAsUnsigned) {
  (void)makePackage("plain", stubUnderTest(), Signer::NONE);
  (void)makePackage("signed", stubUnderTest(), Signer::FIRST);
  ProcessResult plain = runProcess(path("plain"), {path("plain-ran")});
  ProcessResult signedRun = runProcess(path("signed"), {path("signed-ran")});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(signedRun.exitCode, plain.exitCode) << signedRun.err;
  EXPECT_EQ(signedRun.out, "tool ran: " + path("signed-ran") + "\n");
  EXPECT_EQ(signedRun.err, plain.err);
  EXPECT_TRUE(pathExists(path("signed-ran")));
}

// The key signs what the generator wrote, never what another user put in its place. The
// output directory is one a second user (nobody) may write to, as a shared build
// directory is: as soon as the generator starts writing its temporary package there,
// that user renames a package of theirs over it, made on the same stub with the same
// command and an archive of the same length. A generator that signs by reading its file
// back by name signs their package with the release key; a stub trusting that key then
// runs it.
TEST_F(SignedPackageTest, SignsWhatItWroteNotWhatAnotherUserPutInItsPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a second user as nobody";
  const struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  const uid_t nobodyUid = nobody->pw_uid;
  const gid_t nobodyGid = nobody->pw_gid;
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  // A large entry, the same in both archives, keeps the generator writing for a while.
  std::string blob(16 << 20, '\0');
  for (std::size_t i = 0; i < blob.size(); ++i) {
    blob[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  auto payload = [&](const std::string& name, const char* tool) {
    ZipEntrySpec program = fileEntry("tool", tool, 0100755);
    ZipEntrySpec large = fileEntry("blob", blob);
    program.deflate = false;
    large.deflate = false;
    ASSERT_TRUE(writeZip(path(name), {program, large}));
  };
  payload("good.zip", "#!/bin/sh\necho \"good tool ran\"\n");
  payload("evil.zip", "#!/bin/sh\necho \"evil tool ran\"\n");
  ASSERT_EQ(sizeOf(path("good.zip")), sizeOf(path("evil.zip")));
  const std::string stub = trustedStubUnderTest();
  // Theirs is unsigned, which create refuses to make on a trusting stub, and of the same
  // length: made on a copy of the stub that hides its key table from the generator.
  std::string hidden = readFile(stub);
  ASSERT_NE(hidden.find(KEY_TABLE_MARKER), std::string::npos);
  hidden[hidden.find(KEY_TABLE_MARKER)] ^= 0x20;
  writeFile(path("hidden-stub"), hidden, 0755);
  ProcessResult theirs =
      runProcess(generatorUnderTest(), {"create", "-q", "--stub", path("hidden-stub"), "--zip", path("evil.zip"),
                                        "--cmd", "./tool %argv%", "-o", path("evil.run")});
  ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
  makeDirs(path("shared"), 0777);
  ASSERT_EQ(chmod(path("shared").c_str(), 0777), 0);
  writeFile(path("shared/theirs"), readFile(path("evil.run")), 0755);
  ASSERT_EQ(chown(path("shared/theirs").c_str(), nobodyUid, nobodyGid), 0);

  const std::string shared = path("shared");
  RunningChild other = startOtherUserWatch(
      nobodyUid, nobodyGid, shared, IN_MODIFY,
      // The temporary package, not the generator's other temporary files.
      [](const char* name) { return std::strncmp(name, ".out.run-", 9) == 0 && std::strstr(name, ".zip-") == nullptr; },
      [&](const std::string& name) {
        return std::rename((shared + "/theirs").c_str(), (shared + "/" + name).c_str()) == 0 ? 0 : 4;
      });

  ProcessResult made = runProcess(generatorUnderTest(),
                                  {"create", "-q", "--stub", stub, "--zip", path("good.zip"), "--cmd", "./tool %argv%",
                                   "--sign", testKeyDir() + "/first.key", "-o", path("shared/out.run")});
  ProcessResult swapped = finishChild(other);
  EXPECT_EQ(swapped.exitCode, 0) << "the other user did not get to swap the file";
  if (made.exitCode != 0) {
    return;  // refusing to sign there is sound too
  }
  ProcessResult run = runProcess(path("shared/out.run"), {});
  EXPECT_EQ(run.out, "good tool ran\n") << "the release key signed another user's package";
  EXPECT_EQ(modeOf(path("shared/out.run")) & 07777, 0755u);
  struct stat owner;
  ASSERT_EQ(stat(path("shared/out.run").c_str(), &owner), 0);
  EXPECT_EQ(owner.st_uid, 0u) << "the signed package is another user's file";
}

// The stub acts only on bytes it checked. Its package here lies on a file server that
// changes its answer (a network file system's server, or another host writing the file:
// no lock on this machine stops either). In the first case, the first read of the trailer
// gets a command that was never signed, every later read the signed bytes: a stub that
// reads the trailer once for its layout and again for its digest passes the check and
// runs the unsigned command, as root. In the second, the reads get the signed package
// until the end of its archive has been read twice (with the trailer, and for the
// digest), every later read an archive of the same size whose tool does something else:
// a stub that checks the file and then copies it out unchecked runs that.
TEST_F(SignedPackageTest, TrustedStubOnAServerThatChangesItsAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a file system";
  const std::string evilTool = "#!/bin/sh\necho \"evil ran: $*\"\n: > \"$1\"\n";
  ASSERT_EQ(evilTool.size(), std::string(TOOL).size());
  ASSERT_TRUE(writeZip(path("payload.zip"), {storedEntry("tool", TOOL, 0100755)}));
  const std::string goodZip = readFile(path("payload.zip"));
  ASSERT_TRUE(writeZip(path("evil.zip"), {storedEntry("tool", evilTool, 0100755)}));
  const std::string evilZip = readFile(path("evil.zip"));
  ASSERT_EQ(goodZip.size(), evilZip.size());
  const std::string bytes = makePackage("made", trustedStubUnderTest(), Signer::FIRST);
  const std::size_t commandPosition = bytes.size() - BLOCK_SIZE - TRAILER_SIZE;
  const std::size_t archiveStart = commandPosition - goodZip.size();
  ASSERT_EQ(bytes.substr(archiveStart, goodZip.size()), goodZip);

  struct Case {
    const char* name;
    ChangingFile file;
    const char* neverRuns;
    std::string refusal;  // empty: it may run what was signed, or refuse
    // A refusal as good as `refusal`: the change caught by the signature check itself,
    // when the stub's reads before it happen to cover the changed byte once more.
    std::string refusalBeforeTheCopy;
  };
  std::vector<Case> cases(2);
  cases[0].name = "the trailer's first read";
  cases[0].file.bytes = bytes;
  cases[0].file.first = bytes;
  cases[0].file.first.replace(commandPosition, 256, std::string("./tool %argv% unsigned").append(256 - 22, '\0'));
  cases[0].file.changedAt = commandPosition;
  cases[0].neverRuns = "unsigned";
  cases[1].name = "the archive's second read";
  cases[1].file.first = bytes;
  cases[1].file.bytes = std::string(bytes).replace(archiveStart, evilZip.size(), evilZip);
  cases[1].file.changedAt = commandPosition - 1;
  cases[1].file.coveringReads = 2;
  cases[1].neverRuns = "evil";
  cases[1].refusal = "-E- Package '" + realScratch + "/mnt" +
                     "/pkg' was changed after it was signed: its archive changed between the signature check and "
                     "the copy\n";
  cases[1].refusalBeforeTheCopy =
      "-E- Package '" + realScratch + "/mnt" + "/pkg' was changed after it was signed: its signature does not match its bytes\n";
  makeDirs(path("mnt"));
  const std::string mountPoint = path("mnt");
  const std::string marker = path("ran");
  constexpr int SKIPPED = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult outcome = runInChild([&]() {
      if (!enterPrivateMountNamespace().empty()) return SKIPPED;
      const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
      if (fd < 0) return SKIPPED;
      const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
      if (mount("changing", mountPoint.c_str(), "fuse", 0, options.c_str()) != 0) return SKIPPED;
      const pid_t server = fork();
      if (server == 0) {
        _exit(serveChangingFile(fd, c.file));
      }
      (void)close(fd);
      ProcessResult run = runProcess(mountPoint + "/pkg", {marker});
      (void)umount2(mountPoint.c_str(), MNT_DETACH);
      int status = 0;
      (void)waitpid(server, &status, 0);
      std::printf("%s", run.out.c_str());
      std::fprintf(stderr, "%s", run.err.c_str());
      return run.exitCode;
    });
    if (outcome.exitCode == SKIPPED) GTEST_SKIP() << "no user-space file system here";
    EXPECT_EQ(outcome.out.find(c.neverRuns), std::string::npos) << "a program that was never signed ran";
    if (!c.refusal.empty()) {
      EXPECT_EQ(outcome.exitCode, 252);
      if (c.refusalBeforeTheCopy.empty() || outcome.err != c.refusalBeforeTheCopy) {
        EXPECT_EQ(outcome.err, c.refusal);
      }
    } else if (outcome.exitCode == 0) {
      EXPECT_EQ(outcome.out, "tool ran: " + marker + "\n");
    } else {
      EXPECT_EQ(outcome.exitCode, 252) << outcome.err;
    }
    (void)std::remove(marker.c_str());
  }
}

}  // namespace
