// A release that cannot run is refused where it is made: create reads the keys a stub
// trusts from its image and refuses an unsigned package or a foreign key for a trusting
// stub; info says what the stub of a package checks; trust fills the template's key
// table and refuses what it cannot fill unambiguously. Every case runs the generator
// under test on the real stubs of its tree.

#include <sodium.h>

#include <string>
#include <vector>

#include "generator/generator_test_util.h"

namespace {

// The key table's layout (manual: TRUSTING STUBS): marker, count, 8 keys, checksum.
constexpr char KEY_TABLE_MARKER[] = "KUV_FWSFX KEYS 1";
// The length of the marker's text without the terminating NUL, which sizeof would count as a 17th
// byte.
constexpr std::size_t KEY_TABLE_MARKER_SIZE = 16;
constexpr std::size_t KEY_TABLE_COUNT_SIZE = 4;
// 16 bytes of marker, 4 of count and 8 keys of 32 bytes make 276; the remaining 4 are the
// checksum.
constexpr std::size_t KEY_TABLE_SIZE = 280;

// Gives each test a scratch directory with a one-file payload archive and a fresh key pair,
// "stranger", that is not among the tree's test keys. The helpers name the test keys, compute key
// identifiers without the generator, run create, and make altered copies of the template stub.
class ReleaseChecksTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Skipping in SetUp keeps the test body from running, so the tests may take these paths as
    // given.
    if (trustedStubUnderTest().empty() || twoKeyStubUnderTest().empty() || testKeyDir().empty()) {
      GTEST_SKIP() << "this tree builds no stubs with test keys (SFX_TEST_KEY_STUBS=OFF)";
    }
    // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on
    // failure, so a later test in the same process still passes here.
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(writeZip(path("payload.zip"), {fileEntry("tool", "#!/bin/sh\necho ran\n", 0100755)}));
    // Leaves stranger.key to sign with and stranger.pub to compute the expected identifier from.
    ASSERT_EQ(runGenerator({"keygen", "-q", "-o", path("stranger")}).exitCode, 0);
  }

  std::string key(const char* name) const {
    return testKeyDir() + "/" + name;
  }

  // The key identifier of a .pub file, computed here: BLAKE2b-512 of the key, its first 8
  // bytes in hexadecimal.
  std::string idOf(const std::string& publicKeyFile) const {
    const std::string text = readFile(publicKeyFile);
    // The key stands on the second line: 64 hexadecimal digits for 32 bytes, whatever the first
    // line says.
    const std::string hex = text.substr(text.find('\n') + 1, 64);
    unsigned char publicKey[32];
    // Without an end pointer, a character that is no hexadecimal digit makes the conversion fail
    // instead of cutting it short.
    EXPECT_EQ(sodium_hex2bin(publicKey, sizeof publicKey, hex.data(), hex.size(), nullptr, nullptr, nullptr), 0);
    unsigned char digest[64];
    // All 64 bytes are computed even though 8 are used: BLAKE2b mixes the digest length into its
    // state, so an 8-byte digest would differ from the first 8 bytes of this one.
    EXPECT_EQ(crypto_generichash(digest, sizeof digest, publicKey, sizeof publicKey, nullptr, 0), 0);
    // 8 bytes become 16 digits, and the NUL takes the last place.
    char id[17];
    (void)sodium_bin2hex(id, sizeof id, digest, 8);
    return id;
  }

  // Hands back the result unchecked, since many cases expect a refusal. `output` is a name inside
  // the scratch directory, while `stub` is a full path.
  ProcessResult create(const std::string& stub, const std::vector<std::string>& more, const std::string& output) {
    std::vector<std::string> arguments = {"create", "--stub",        stub, "--zip",     path("payload.zip"),
                                          "--cmd",  "./tool %argv%", "-o", path(output)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runGenerator(arguments);
  }

  // A copy of the template stub, changed by `change`.
  std::string changedTemplate(const std::string& name, void (*change)(std::string&)) {
    std::string bytes = readFile(templateStubUnderTest());
    // Edits the bytes in place and may change their number, as appendTable does.
    change(bytes);
    writeFile(path(name), bytes, 0755);
    return path(name);
  }
};

// A second table after the first: which one the stub reads cannot be told from outside.
void appendTable(std::string& bytes) {
  // substr makes a copy first, so the string can grow while its own bytes are appended. The table
  // is copied whole, checksum included, so the second one looks like the first.
  bytes += bytes.substr(bytes.find(KEY_TABLE_MARKER), KEY_TABLE_SIZE);
}

// A byte of the count changed: the checksum no longer matches.
void damageCount(std::string& bytes) {
  // The offset is 16 + 4 - 1 = 19, the last byte of the count. XOR with 1 is sure to change it,
  // and the marker stays whole, so the table is still found.
  bytes[bytes.find(KEY_TABLE_MARKER) + KEY_TABLE_MARKER_SIZE + KEY_TABLE_COUNT_SIZE - 1] ^= 0x01;
}

// Each row gives a stub and the signing options, and expects an exit status, the complete standard
// error, and a package on disk just when the status is 0. Identifiers in the messages come from
// idOf, so they are checked against a computation of their own.
TEST_F(ReleaseChecksTest, CreateRefusesAReleaseItsStubWouldRefuse) {
  const std::string one = trustedStubUnderTest();
  const std::string two = twoKeyStubUnderTest();
  const std::string plain = stubUnderTest();
  const std::string first = idOf(key("first.pub"));
  const std::string second = idOf(key("second.pub"));
  const std::string stranger = idOf(path("stranger.pub"));
  // No release.key is made here: the message derives that name from the .pub name.
  writeFile(path("release.pub"), readFile(key("first.pub")), 0644);
  // Both altered stubs start from the template, which unaltered is refused for trusting no key
  // yet. Their rows therefore also show that the state of the table is reported ahead of that.
  const std::string ambiguous = changedTemplate("ambiguous", appendTable);
  const std::string damagedTable = changedTemplate("damaged", damageCount);
  // Shared by two rows with different outcomes: alone it is printed and the package is written,
  // with --strict it comes before an error and no package is left. -q by itself silences it, but
  // -q with --strict does not.
  const std::string plainWarning = "-W- stub '" + plain +
                                   "' runs unsigned packages and ignores the signature; only verify --key and stubs "
                                   "that trust the key (kuv_fwsfx_gen trust) check it\n";
  struct Case {
    const char* name;
    std::string stub;
    std::vector<std::string> options;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"trusting stub, unsigned",
       one,
       {},
       1,
       "-E- stub '" + one + "' checks signatures and trusts key " + first +
           ": an unsigned package would be refused wherever it runs; sign it with --sign NAME.key of a trusted key\n"},
      {"trusting stub, another test key",
       one,
       {"--sign", key("second.key")},
       1,
       "-E- stub '" + one + "' trusts key " + first + " only, and '" + key("second.key") + "' is key " + second +
           ": the package would be refused wherever it runs; sign with the secret key of a trusted key, or make the "
           "stub trust this one (kuv_fwsfx_gen trust)\n"},
      {"two keys, a stranger",
       two,
       {"--sign", path("stranger.key")},
       1,
       "-E- stub '" + two + "' trusts keys " + first + ", " + second + " only, and '" + path("stranger.key") +
           "' is key " + stranger +
           ": the package would be refused wherever it runs; sign with the secret key of a trusted key, or make the "
           "stub trust this one (kuv_fwsfx_gen trust)\n"},
      {"two keys, unsigned",
       two,
       {"-q"},
       1,
       "-E- stub '" + two + "' checks signatures and trusts keys " + first + ", " + second +
           ": an unsigned package would be refused wherever it runs; sign it with --sign NAME.key of a trusted key\n"},
      {"two keys, the second", two, {"--sign", key("second.key")}, 0, ""},
      {"the template",
       templateStubUnderTest(),
       {"--sign", key("first.key")},
       1,
       "-E- stub '" + templateStubUnderTest() +
           "' trusts no key yet, so it would refuse every package; make a trusting stub with kuv_fwsfx_gen trust "
           "--key NAME.pub -o STUB and give that\n"},
      {"two key tables",
       ambiguous,
       {"--sign", key("first.key")},
       1,
       "-E- stub '" + ambiguous +
           "' holds 2 key tables, and which one it reads cannot be told; give a stub as built or as kuv_fwsfx_gen "
           "trust wrote it\n"},
      {"a damaged table",
       damagedTable,
       {"--sign", key("first.key")},
       1,
       "-E- the key table of stub '" + damagedTable +
           "' is damaged, so it would refuse every package; make the stub again with kuv_fwsfx_gen trust\n"},
      {"plain stub, signed", plain, {"--sign", key("first.key")}, 0, plainWarning},
      {"plain stub, signed, quiet", plain, {"-q", "--sign", key("first.key")}, 0, ""},
      {"plain stub, signed, strict",
       plain,
       {"-q", "--strict", "--sign", key("first.key")},
       1,
       plainWarning + "-E- --strict: 1 warning above, so no package was written\n"},
      {"plain stub, unsigned", plain, {}, 0, ""},
      // Said before the mode, which a public key file may well have.
      {"a public key to sign with",
       one,
       {"--sign", path("release.pub")},
       1,
       "-E- Key file '" + path("release.pub") +
           "' is a public key file; signing needs the secret key file of its "
           "pair, '" +
           path("release.key") + "', which keygen wrote beside it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c refers to the element inside the array, so the subtraction gives the row's index, and row
    // 0 writes pkg-0. A copy of the element would break that. With a name of its own, no row finds
    // a package left by an earlier one.
    const std::string output = "pkg-" + std::to_string(&c - cases);
    ProcessResult made = create(c.stub, c.options, output);
    EXPECT_EQ(made.exitCode, c.status) << made.err;
    EXPECT_EQ(made.err, c.err);
    EXPECT_EQ(pathExists(path(output)), c.status == 0);
  }
}

// Makes a package from each kind of stub and looks for the line in which info describes that
// stub's checks.
TEST_F(ReleaseChecksTest, InfoSaysWhatTheStubChecks) {
  const std::string first = idOf(key("first.pub"));
  const std::string second = idOf(key("second.pub"));
  struct Case {
    std::string stub;
    std::string line;
  };
  const Case cases[] = {
      {stubUnderTest(), "runs unsigned packages"},
      {trustedStubUnderTest(), "checks signatures, trusts key " + first},
      {twoKeyStubUnderTest(), "checks signatures, trusts keys " + first + ", " + second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stub);
    // One key serves all three stubs: the plain one ignores the signature, and both others have
    // the first key in their tables. -q keeps the plain stub's warning out.
    ProcessResult made = create(c.stub, {"-q", "--sign", key("first.key")}, "pkg");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ProcessResult info = runGenerator({"info", path("pkg")});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // The newlines at both ends make this match a whole line, so text added behind the last key
    // would fail the test.
    EXPECT_NE(info.out.find("\nStub:                     " + c.line + "\n"), std::string::npos) << info.out;
  }
}

// Covers which stubs trust accepts: the template takes keys directly, a stub that already has one
// needs --add, and a stub with no table, two tables or a damaged one is refused. Repeated keys and
// secret key files are refused as well.
TEST_F(ReleaseChecksTest, TrustFillsTheTemplateOnly) {
  const std::string first = idOf(key("first.pub"));
  const std::string second = idOf(key("second.pub"));
  // The secret key row needs a pair in the scratch directory, because the message names own.pub as
  // the file to give instead.
  ASSERT_EQ(runGenerator({"keygen", "-q", "-o", path("own")}).exitCode, 0);
  const std::string ambiguous = changedTemplate("ambiguous", appendTable);
  const std::string damagedTable = changedTemplate("damaged", damageCount);
  const std::string one = trustedStubUnderTest();
  struct Case {
    const char* name;
    std::string stub;
    std::vector<std::string> options;
    int status;
    // Success is reported on standard output and a refusal on standard error; in each row one of
    // the two is empty.
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"two keys into the template",
       templateStubUnderTest(),
       {"--key", key("first.pub"), "--key", key("second.pub")},
       0,
       "trust: '" + path("out") + "' checks signatures, trusts keys " + first + ", " + second + "\n",
       ""},
      {"a stub without a table",
       stubUnderTest(),
       {"--key", key("first.pub")},
       1,
       "",
       "-E- trust: stub '" + stubUnderTest() +
           "' has no key table, so it cannot be made to trust a key; give the template stub sfx_stub_template "
           "(installed beside sfx_stub)\n"},
      {"a trusting stub",
       one,
       {"--key", key("second.pub")},
       1,
       "",
       "-E- trust: stub '" + one + "' already trusts key " + first +
           "; give --add to trust the new keys beside it, or start from the template stub sfx_stub_template\n"},
      {"a trusting stub, --add",
       one,
       {"--add", "--key", key("second.pub")},
       0,
       "trust: '" + path("out") + "' checks signatures, trusts keys " + first + ", " + second + "\n",
       ""},
      {"a key already trusted",
       one,
       {"--add", "--key", key("first.pub")},
       1,
       "",
       "-E- trust: key " + first + " of '" + key("first.pub") +
           "' is given twice or already trusted; give each key once\n"},
      {"a key twice",
       templateStubUnderTest(),
       {"--key", key("first.pub"), "--key", key("first.pub")},
       1,
       "",
       "-E- trust: key " + first + " of '" + key("first.pub") +
           "' is given twice or already trusted; give each key once\n"},
      {"a secret key",
       templateStubUnderTest(),
       {"--key", path("own.key")},
       1,
       "",
       "-E- Key file '" + path("own.key") + "' is a secret key file; give the public key file of its pair, '" +
           path("own.pub") + "', which keygen wrote beside it, and keep this one to yourself\n"},
      {"two tables",
       ambiguous,
       {"--key", key("first.pub")},
       1,
       "",
       "-E- trust: stub '" + ambiguous +
           "' holds 2 key tables, and which one it reads cannot be told; give the template stub sfx_stub_template "
           "as installed\n"},
      {"a damaged table",
       damagedTable,
       {"--key", key("first.pub")},
       1,
       "",
       "-E- trust: the key table of stub '" + damagedTable +
           "' is damaged; give the template stub sfx_stub_template as installed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)unlink(path("out").c_str());
    std::vector<std::string> arguments = {"trust", "--stub", c.stub, "-o", path("out")};
    // The options go in before the last two arguments, so the line reads trust --stub S --key K -o
    // OUT and the pair "-o", OUT stays together.
    arguments.insert(arguments.end() - 2, c.options.begin(), c.options.end());
    ProcessResult made = runGenerator(arguments);
    EXPECT_EQ(made.exitCode, c.status) << made.err;
    EXPECT_EQ(made.out, c.out);
    EXPECT_EQ(made.err, c.err);
    // All rows write to the same path, and the unlink before each run keeps the output of an
    // earlier success from passing for this row's.
    EXPECT_EQ(pathExists(path("out")), c.status == 0);
    if (c.status == 0) {
      // The mask drops the file type but keeps the set-id and sticky bits, so none of those may be
      // set either.
      EXPECT_EQ(modeOf(path("out")) & 07777, 0755u);
      // The table has room for 8 keys from the start, so adding one or two fills bytes in place
      // and must not lengthen the stub.
      EXPECT_EQ(sizeOf(path("out")), sizeOf(c.stub)) << "only the table's bytes change";
    }
  }
  // A missing --key is an error of usage and exits with 2, unlike the refusals above, which exit
  // with 1.
  ProcessResult noKey = runGenerator({"trust", "-o", path("out")});
  EXPECT_EQ(noKey.exitCode, 2);
  // rfind with position 0 tests for a prefix, so further text after this first line is allowed.
  EXPECT_EQ(noKey.err.rfind("-E- trust: --key NAME.pub is required, once for each key the stub trusts\n", 0), 0u)
      << noKey.err;
}

}  // namespace
