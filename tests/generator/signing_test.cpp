// Key pairs and signatures: keygen's files and their modes, the secret key's checks in
// create --sign, the block create appends, checked here independently with the library
// (after the library's own known answers), and what info and verify --key say of it.

#include <pwd.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "generator/generator_test_util.h"
#include "support/tree_digest.h"

namespace {

constexpr std::size_t BLOCK_SIZE = 92;
constexpr char PUBLIC_HEADER[] = "kuv_fwsfx public key (Ed25519)\n";
constexpr char SECRET_HEADER[] = "kuv_fwsfx secret key (Ed25519 seed)\n";
constexpr char CONTEXT[] = "kuv_fwsfx signed package, BLAKE2b-512 digest";

std::vector<unsigned char> fromHex(const std::string& hex) {
  std::vector<unsigned char> bytes(hex.size() / 2);
  std::size_t length = 0;
  EXPECT_EQ(sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length, nullptr), 0) << hex;
  bytes.resize(length);
  return bytes;
}

std::string toHex(const unsigned char* bytes, std::size_t count) {
  std::string hex(2 * count + 1, '\0');
  (void)sodium_bin2hex(&hex[0], hex.size(), bytes, count);
  hex.pop_back();
  return hex;
}

class SigningTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    ASSERT_GE(sodium_init(), 0);
    stub = makeStub(path("stub"));
    ASSERT_TRUE(writeZip(path("payload.zip"), {fileEntry("tool", "#!/bin/sh\necho ran\n", 0100755)}));
  }

  ProcessResult keygen(const std::string& name) { return runGenerator({"keygen", "-o", path(name)}); }

  ProcessResult create(const std::string& output, const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {"create", "-q", "--stub", stub, "--zip", path("payload.zip"),
                                          "--cmd", "./tool %argv%", "-o", path(output)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runGenerator(arguments);
  }

  // What BlockSignsEveryByteBeforeTheSignature checks of each payload.
  void checkSignedBlock();

  std::string stub;
};

// The construction stands on the library computing Ed25519 and BLAKE2b-512 as published:
// RFC 8032's first Ed25519 test vector and RFC 7693's BLAKE2b-512 of "abc".
TEST(SigningLibraryTest, KnownAnswers) {
  ASSERT_GE(sodium_init(), 0);
  std::vector<unsigned char> seed = fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  ASSERT_EQ(crypto_sign_seed_keypair(publicKey, secretKey, seed.data()), 0);
  EXPECT_EQ(toHex(publicKey, sizeof publicKey), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  unsigned char signature[crypto_sign_BYTES];
  ASSERT_EQ(crypto_sign_detached(signature, nullptr, nullptr, 0, secretKey), 0);
  EXPECT_EQ(toHex(signature, sizeof signature),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f059"
            "5bbe24655141438e7a100b");
  unsigned char digest[crypto_generichash_BYTES_MAX];
  ASSERT_EQ(crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>("abc"), 3, nullptr, 0), 0);
  EXPECT_EQ(toHex(digest, sizeof digest),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8db"
            "f1925ab92386edd4009923");
}

TEST_F(SigningTest, KeygenWritesThePairOnceWithTheSecretClosed) {
  const mode_t saved = umask(0);  // the secret key's mode must not depend on it
  ProcessResult made = keygen("k");
  (void)umask(saved);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(modeOf(path("k.key")), static_cast<mode_t>(S_IFREG | 0600));
  EXPECT_EQ(modeOf(path("k.pub")), static_cast<mode_t>(S_IFREG | 0644));
  const std::string secret = readFile(path("k.key"));
  const std::string publicText = readFile(path("k.pub"));
  ASSERT_EQ(secret.size(), sizeof SECRET_HEADER - 1 + 65);
  ASSERT_EQ(publicText.size(), sizeof PUBLIC_HEADER - 1 + 65);
  EXPECT_EQ(secret.substr(0, sizeof SECRET_HEADER - 1), SECRET_HEADER);
  EXPECT_EQ(publicText.substr(0, sizeof PUBLIC_HEADER - 1), PUBLIC_HEADER);
  const std::string seedHex = secret.substr(sizeof SECRET_HEADER - 1, 64);
  // The public key is the seed's.
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  ASSERT_EQ(crypto_sign_seed_keypair(publicKey, secretKey, fromHex(seedHex).data()), 0);
  EXPECT_EQ(publicText.substr(sizeof PUBLIC_HEADER - 1, 64), toHex(publicKey, sizeof publicKey));
  unsigned char id[crypto_generichash_BYTES_MAX];
  ASSERT_EQ(crypto_generichash(id, sizeof id, publicKey, sizeof publicKey, nullptr, 0), 0);
  EXPECT_EQ(made.out, "keygen: wrote " + path("k") + ".key (secret: keep it to yourself) and " + path("k") +
                          ".pub (public), key id " + toHex(id, 8) + "\n");
  EXPECT_EQ(made.out.find(seedHex), std::string::npos);

  // A second pair under the same name, or beside a file or link of either name, is refused.
  ProcessResult again = keygen("k");
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "-E- keygen: '" + path("k.key") + "' already exists; a key pair is never overwritten\n");
  EXPECT_EQ(readFile(path("k.key")), secret);
  writeFile(path("only.pub"), "mine\n");
  ProcessResult besidePublic = keygen("only");
  EXPECT_EQ(besidePublic.exitCode, 1);
  EXPECT_FALSE(pathExists(path("only.key")));
  EXPECT_EQ(readFile(path("only.pub")), "mine\n");
  ASSERT_EQ(symlink(path("elsewhere").c_str(), path("linked.key").c_str()), 0);
  EXPECT_EQ(keygen("linked").exitCode, 1);
  EXPECT_FALSE(pathExists(path("elsewhere")));
  EXPECT_FALSE(pathExists(path("linked.pub")));
}

TEST_F(SigningTest, SignRefusesSecretKeyOthersMayUse) {
  ASSERT_EQ(keygen("k").exitCode, 0);
  const std::string keyText = readFile(path("k.key"));
  const struct passwd* nobody = getpwnam("nobody");
  // What the key file is for a row: the caller's own with a mode, one owned by another
  // user (who may read and replace it whatever its mode), or a FIFO that nobody writes.
  enum class Holder { CALLER, OTHER_USER, FIFO };
  struct Case {
    mode_t mode;
    bool refused;
    Holder holder;
  };
  const Case cases[] = {
      {0600, false, Holder::CALLER},    {0400, false, Holder::CALLER}, {0640, true, Holder::CALLER},
      {0604, true, Holder::CALLER},     {0620, true, Holder::CALLER},  {0602, true, Holder::CALLER},
      {0660, true, Holder::CALLER},     {0644, true, Holder::CALLER},  {0600, true, Holder::OTHER_USER},
      {0400, true, Holder::OTHER_USER}, {0600, true, Holder::FIFO}};
  bool skippedOwner = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " held as " + std::to_string(static_cast<int>(c.holder)));
    const std::string key = path("k.key");
    (void)unlink(key.c_str());
    (void)unlink(path("pkg").c_str());  // from the case before
    std::string expected;
    if (c.holder == Holder::FIFO) {
      ASSERT_EQ(mkfifo(key.c_str(), c.mode), 0);
      expected = "-E- Key file '" + key + "' is not a regular file\n";
    } else {
      writeFile(key, keyText, c.mode);
      ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
      char mode[8];
      (void)snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
      expected =
          "-E- Secret key file '" + key + "' has mode " + mode + ": others may read or change it; chmod 600 it first\n";
    }
    if (c.holder == Holder::OTHER_USER) {
      if (geteuid() != 0 || nobody == nullptr) {
        skippedOwner = true;  // only root can give a file away
        continue;
      }
      ASSERT_EQ(chown(key.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      expected = "-E- Secret key file '" + key + "' is owned by another user (uid " + std::to_string(nobody->pw_uid) +
                 "), who may read or replace it\n";
    }
    // Bounded: a generator that waits for the FIFO's writer fails the case, not the run.
    std::vector<std::string> arguments = {"create", "-q", "--stub", stub, "--zip", path("payload.zip"),
                                          "--cmd", "./tool %argv%", "-o", path("pkg"), "--sign", key};
    RunningProcess running = startProcess(generatorUnderTest(), arguments, path("out"), path("err"));
    ASSERT_GT(running.pid, 0);
    (void)waitForPath(path("never-made"), 30, running);
    siginfo_t info = {};
    const bool ended =
        waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    if (!ended) {
      (void)kill(running.pid, SIGKILL);  // ours, by its PID
    }
    ProcessResult made = waitProcess(running);
    ASSERT_TRUE(ended) << "create still waited on the key file after 30 s";
    if (c.refused) {
      EXPECT_EQ(made.exitCode, 1);
      EXPECT_EQ(made.err, expected);
      EXPECT_FALSE(pathExists(path("pkg")));
    } else {
      EXPECT_EQ(made.exitCode, 0) << made.err;
    }
  }
  if (skippedOwner) {
    GTEST_SKIP() << "the rows of a key owned by another user need root and a user nobody";
  }
}

TEST_F(SigningTest, KeyFilesOfAnotherForm) {
  ASSERT_EQ(keygen("k").exitCode, 0);
  const std::string seedHex = readFile(path("k.key")).substr(sizeof SECRET_HEADER - 1, 64);
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"no line end", std::string(SECRET_HEADER) + seedHex},
      {"digits cut", std::string(SECRET_HEADER) + seedHex.substr(0, 62) + "\n"},
      {"not hexadecimal", std::string(SECRET_HEADER) + "zz" + seedHex.substr(2) + "\n"},
      {"a line more", std::string(SECRET_HEADER) + seedHex + "\n\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path("bad.key"), c.text, 0600);
    ProcessResult made = create("pkg", {"--sign", path("bad.key")});
    EXPECT_EQ(made.exitCode, 1);
    EXPECT_EQ(made.err, "-E- '" + path("bad.key") +
                            "' is not a key file of this kind: it should hold the line 'kuv_fwsfx secret key "
                            "(Ed25519 seed)' and then the key as 64 hexadecimal digits\n");
    EXPECT_EQ(made.err.find(seedHex.substr(2, 20)), std::string::npos) << "the key file's contents were shown";
    EXPECT_FALSE(pathExists(path("pkg")));
  }
  // The other half of a pair is named as such, with the file expected, before its mode
  // is looked at (a public key's 0644 is no fault), and the secret stays unprinted.
  writeFile(path("bad.pub"), readFile(path("k.pub")), 0644);
  ProcessResult publicKey = create("pkg", {"--sign", path("bad.pub")});
  EXPECT_EQ(publicKey.exitCode, 1);
  EXPECT_EQ(publicKey.err, "-E- Key file '" + path("bad.pub") +
                               "' is a public key file; signing needs the secret key file of its pair, '" +
                               path("bad.key") + "', which keygen wrote beside it\n");
  ProcessResult verify = runGenerator({"verify", "--key", path("k.key"), path("pkg")});
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_EQ(verify.err, "-E- Key file '" + path("k.key") + "' is a secret key file; give the public key file of its "
                                                             "pair, '" + path("k.pub") +
                            "', which keygen wrote beside it, and keep this one to yourself\n");
  EXPECT_EQ(verify.err.find(seedHex.substr(2, 20)), std::string::npos) << "the key file's contents were shown";
}

// The block, decoded by hand, and the signature checked with the library alone: it is
// Ed25519 by the key pair's public key over the context text and the tree digest of every
// byte before the signature field. A package of one chunk, and one of many, which the
// generator digests on several threads.
TEST_F(SigningTest, BlockSignsEveryByteBeforeTheSignature) {
  ASSERT_EQ(keygen("k").exitCode, 0);
  const ZipEntrySpec stored = storedEntry("tool", noiseBytes(9u << 20, 7), 0100755);
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "many chunks" : "one chunk");
    if (large) {
      ASSERT_TRUE(writeZip(path("payload.zip"), {stored}));
      (void)unlink(path("plain").c_str());
      (void)unlink(path("signed").c_str());
    }
    checkSignedBlock();
  }
}

void SigningTest::checkSignedBlock() {
  ProcessResult plain = create("plain", {});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  ProcessResult made = create("signed", {"--sign", path("k.key")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string unsignedBytes = readFile(path("plain"));
  const std::string bytes = readFile(path("signed"));
  ASSERT_EQ(bytes.size(), unsignedBytes.size() + BLOCK_SIZE);
  EXPECT_EQ(bytes.substr(0, unsignedBytes.size()), unsignedBytes);
  const std::string block = bytes.substr(unsignedBytes.size());
  EXPECT_EQ(block.substr(0, 16), std::string("KUVO_SIGNATURE\0\0", 16));
  EXPECT_EQ(block.substr(16, 4), std::string("\0\0\0\1", 4));

  std::vector<unsigned char> publicKey = fromHex(readFile(path("k.pub")).substr(sizeof PUBLIC_HEADER - 1, 64));
  ASSERT_EQ(publicKey.size(), static_cast<std::size_t>(crypto_sign_PUBLICKEYBYTES));
  unsigned char id[crypto_generichash_BYTES_MAX];
  ASSERT_EQ(crypto_generichash(id, sizeof id, publicKey.data(), publicKey.size(), nullptr, 0), 0);
  EXPECT_EQ(block.substr(20, 8), std::string(reinterpret_cast<const char*>(id), 8));

  std::string message(CONTEXT, sizeof CONTEXT);
  message += treeDigestOf(bytes.substr(0, bytes.size() - crypto_sign_BYTES));
  EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 64),
                                        reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                        publicKey.data()),
            0);

  // What info shows of either, and verify --key of the signed one.
  ProcessResult info = runGenerator({"info", path("signed")});
  EXPECT_NE(info.out.find("\nSignature:                signed, key id " + toHex(id, 8) +
                          " (verify --key NAME.pub checks it)\n"),
            std::string::npos)
      << info.out;
  EXPECT_NE(runGenerator({"info", path("plain")}).out.find("\nSignature:                none\n"), std::string::npos);
  ProcessResult verify = runGenerator({"verify", "--key", path("k.pub"), path("signed")});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.out, "verify: '" + path("signed") + "': signed by key " + toHex(id, 8) +
                            ": the signature matches\nverify: '" + path("signed") + "': 1 entries intact\n");
  EXPECT_EQ(made.out.find(readFile(path("k.key")).substr(sizeof SECRET_HEADER - 1, 64)), std::string::npos);
}

// Ed25519 signs deterministically: the same inputs still give the same package.
TEST_F(SigningTest, SignedPackageIsReproducible) {
  ASSERT_EQ(keygen("k").exitCode, 0);
  ASSERT_EQ(create("one", {"--sign", path("k.key")}).exitCode, 0);
  ASSERT_EQ(create("two", {"--sign", path("k.key")}).exitCode, 0);
  EXPECT_EQ(readFile(path("one")), readFile(path("two")));
}

// The secret key never travels in what it signs: not as the --sign file lying in the
// --dir payload (a key kept beside the sources it signs), not as a copy of it there, not
// as the file given for --ca-bundle. Whoever unpacks such a package could sign anything
// the stub trusts. Refusing the package is sound; what must not happen is a package that
// holds the key.
TEST_F(SigningTest, SecretKeyNeverTravelsInThePackage) {
  makeDirs(path("payload"));
  writeFile(path("payload/tool"), "#!/bin/sh\necho ran\n", 0755);
  ASSERT_EQ(keygen("payload/release").exitCode, 0);
  const std::string keyText = readFile(path("payload/release.key"));
  const std::string seedHex = keyText.substr(sizeof SECRET_HEADER - 1, 64);
  makeDirs(path("clean"));
  writeFile(path("clean/tool"), "#!/bin/sh\necho ran\n", 0755);
  writeFile(path("clean/old.key"), keyText, 0600);
  ASSERT_TRUE(writeZip(path("with-key.zip"),
                       {fileEntry("tool", "#!/bin/sh\necho ran\n", 0100755), fileEntry("keys/old.key", keyText, 0100600)}));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"the --sign file inside the payload", {"--dir", path("payload"), "--sign", path("payload/release.key")}},
      {"a copy of it inside the payload", {"--dir", path("clean"), "--sign", path("payload/release.key")}},
      {"the --sign file as the CA bundle",
       {"--dir", path("clean"), "--ca-bundle", path("payload/release.key"), "--sign", path("payload/release.key")}},
      {"a copy of it in the --zip archive", {"--zip", path("with-key.zip"), "--sign", path("payload/release.key")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)unlink(path("pkg").c_str());  // from the case before
    std::vector<std::string> arguments = {"create", "-q", "--stub", stub, "--cmd", "./tool %argv%", "-o", path("pkg")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProcessResult made = runGenerator(arguments);
    EXPECT_EQ(made.out.find(seedHex), std::string::npos);
    EXPECT_EQ(made.err.find(seedHex), std::string::npos);
    if (made.exitCode != 0) {
      EXPECT_FALSE(pathExists(path("pkg")));
      continue;
    }
    // Every entry's bytes, as any unzip shows them.
    ProcessResult unpacked = runProcess("/usr/bin/unzip", {"-p", path("pkg")});
    ASSERT_EQ(unpacked.exitCode, 1) << "unzip warns of the stub before the archive, and reads on: " << unpacked.err;
    EXPECT_EQ(unpacked.out.find(seedHex), std::string::npos) << "the package holds its own signing key";
  }
}

}  // namespace
