/*
 * Checks the minisign reader and verifier against the real minisign tool and against hand-built
 * malformed text. The fixture makes keys and signatures with the tool in a temporary directory;
 * the first test damages them in one way per case and expects verify_file to give the same verdict
 * as the tool. The second test covers the Base64 forms and a missing file. The parsing tests need
 * no tool: they start from text that is accepted and break one thing at a time, so each error
 * message has a single cause.
 */
#include "app/minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testing/command.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::app::minisign {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_or_throw;
using test::shell_quote;
using test::write_file;

// Key pairs and signatures made by Debian's `minisign`, which also judges every case below.
class MinisignTest : public ::testing::Test {
 protected:
  // -W makes a key without a password, so neither this nor later signing stops to ask for one.
  fs::path make_key(const std::string& name) {
    fs::path pub = dir_ / (name + ".pub");
    run_or_throw("minisign -G -W -p " + shell_quote(pub) + " -s " +
                 shell_quote(dir_ / (name + ".key")) + " >/dev/null 2>&1");
    return pub;
  }
  // Signs `file` into `file`.minisig; `legacy` makes the "Ed" form.
  fs::path sign(const fs::path& file, const std::string& key, bool legacy) {
    // The trusted comment is fixed with -t so that tests can predict it and find it in the file.
    run_or_throw(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " +
                 shell_quote(dir_ / (key + ".key")) + " -m " + shell_quote(file) +
                 " -t 'release 1.2.0' >/dev/null");
    return fs::path(file.string() + ".minisig");
  }
  bool minisign_accepts(const fs::path& file, const fs::path& sig, const fs::path& pub) {
    // Returns the verdict instead of throwing, because a refusal is the expected outcome for the
    // damaged cases.
    return std::system(("minisign -V -q -m " + shell_quote(file) + " -x " + shell_quote(sig) +
                        " -p " + shell_quote(pub) + " >/dev/null 2>&1")
                           .c_str()) == 0;
  }

  // Must stay declared before dir_, which refers to its path: members are initialised in the order
  // of their declaration.
  TempDir temp_;
  const fs::path& dir_ = temp_.path();
};

TEST_F(MinisignTest, AgreesWithMinisignOnGoodAndTamperedFiles) {
  fs::path pub = make_key("release");
  fs::path other_pub = make_key("other");
  PublicKey key = *PublicKey::from_file_text(read_file(pub));

  struct Case {
    const char* name;
    bool legacy;
    const char* error;  // "" when the file verifies
  };
  // The name does more than label a case: the code below compares it to choose the content, the
  // signing key and the damage.
  for (Case c : {Case{"good", false, ""}, Case{"good legacy", true, ""},
                 Case{"tampered file", false, "the signature does not match the file"},
                 Case{"tampered legacy file", true, "the signature does not match the file"},
                 Case{"other key", false, "the signature was made with key "},
                 Case{"tampered comment", false, "the trusted comment's signature does not match"},
                 Case{"tampered signature", false, "the signature does not match the file"},
                 Case{"empty file", false, ""}, Case{"empty legacy file", true, ""}}) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    fs::path file = dir_ / "package.bin";
    // Adding the case name gives each round its own content, so a signature left from an earlier
    // round would not match.
    write_file(file, name.starts_with("empty") ? "" : std::string(100'000, 'p') + name);
    // The "other key" case signs with the second key but is still checked with the first, so it
    // fails on the key id.
    fs::path sig = sign(file, name == "other key" ? "other" : "release", c.legacy);
    if (name.starts_with("tampered file") || name.starts_with("tampered legacy")) {
      std::string bytes = read_file(file);
      // Done after signing. It flips the lowest bit of one byte, 'p' to 'q', and leaves the length
      // alone.
      bytes[500] ^= 1;
      write_file(file, bytes);
    }
    if (name == "tampered comment") {
      std::string text = read_file(sig);
      // The signature over the file still holds, so only the global signature can notice this
      // change.
      text.replace(text.find("release 1.2.0"), 13, "release 9.9.9");
      write_file(sig, text);
    }
    if (name == "tampered signature") {
      std::vector<std::string> lines;
      std::istringstream in(read_file(sig));
      for (std::string line; std::getline(in, line);)
        lines.push_back(line);
      // Characters 60 to 63 decode to bytes 45 to 47, inside the signature that starts at byte 10.
      // The algorithm and key id stay intact and the line is still valid Base64, so parsing
      // succeeds and only the verification fails.
      lines[1][60] = lines[1][60] == 'A' ? 'B' : 'A';
      write_file(sig, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n");
    }

    auto parsed = Signature::from_file_text(read_file(sig));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->prehashed, !c.legacy);
    EXPECT_EQ(parsed->trusted_comment,
              name == "tampered comment" ? "release 9.9.9" : "release 1.2.0");
    auto verified = verify_file(key, *parsed, file);
    EXPECT_EQ(verified.has_value(), std::string(c.error).empty());
    if (!verified) {
      // Only the start is compared, because the key ids in the "other key" message differ in every
      // run.
      EXPECT_TRUE(verified.error().starts_with(c.error)) << verified.error();
    }
    // The tool judges the same files, so a mistake in the expected column cannot hide a
    // disagreement with it.
    EXPECT_EQ(verified.has_value(), minisign_accepts(file, sig, pub));
  }

  // The key id reads as minisign writes it in the key's comment line.
  for (const fs::path& file : {pub, other_pub}) {
    std::string text = read_file(file);
    std::string comment = text.substr(0, text.find('\n'));
    PublicKey k = *PublicKey::from_file_text(text);
    // Two keys are compared as whole lines, so a wrong byte order in key_id_text would show.
    EXPECT_EQ(comment, "untrusted comment: minisign public key " + key_id_text(k.key_id));
  }
}

TEST_F(MinisignTest, ReadsTheBase64FormsOfBothFiles) {
  fs::path pub = make_key("release");
  fs::path file = dir_ / "package.bin";
  write_file(file, "content");
  fs::path sig = sign(file, "release", false);
  std::string pub_b64 = test::output_of("base64 -w0 " + shell_quote(pub));
  EXPECT_EQ(pub_b64.size(), 152u);  // the size of the build setting
  auto key = PublicKey::from_base64_file(pub_b64);
  ASSERT_TRUE(key) << key.error();
  auto signature = Signature::from_base64_file(test::output_of("base64 -w0 " + shell_quote(sig)));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(verify_file(*key, *signature, file));

  // The signature is in the prehashed form, so this error comes from hashing the file, not from
  // mapping it.
  auto missing = verify_file(*key, *signature, dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "failed to open " + (dir_ / "none").string() + ": No such file or directory");
}

TEST(MinisignParseTest, RefusesMalformedFiles) {
  // A real signature's lines, to break one at a time.
  const std::string untrusted = "untrusted comment: signature from minisign secret key";
  // 100 characters with one "=" decode to 75 - 1 = 74 bytes. "RUQ" supplies the letters "ED" and
  // the rest is zero, which is enough since these tests only parse.
  const std::string sig_line = "RUQ" + std::string(96, 'A') + "=";  // "ED", id, signature
  const std::string trusted = "trusted comment: timestamp:1";
  // 88 characters with two "=" decode to 66 - 2 = 64 bytes.
  const std::string global = std::string(86, 'A') + "==";
  auto join = [](std::initializer_list<std::string> lines) {
    std::string out;
    for (const std::string& l : lines)
      out += l + "\n";
    return out;
  };
  // The unbroken text has to pass first, or the refusals below would prove nothing. The second
  // form checks "\r\n" breaks and a last line without one.
  ASSERT_TRUE(Signature::from_file_text(join({untrusted, sig_line, trusted, global})));
  ASSERT_TRUE(Signature::from_file_text(untrusted + "\r\n" + sig_line + "\r\n" + trusted + "\r\n" +
                                        global));

  struct Case {
    std::string text;
    const char* error;
  };
  // The lengths follow from the Base64: four characters fewer on the signature line give 74 - 3 =
  // 71 bytes, and 84 characters without padding give 63. The "!" stands at offset 3 + 96 = 99.
  Case cases[] = {
      {"", "invalid signature: the first line is not an untrusted comment"},
      {join({"comment: x", sig_line, trusted, global}),
       "invalid signature: the first line is not an untrusted comment"},
      {join({untrusted, sig_line, trusted}), "invalid signature: 3 lines, expected 4"},
      {join({untrusted, sig_line, trusted, global, ""}), "invalid signature: 5 lines, expected 4"},
      {join({untrusted, sig_line, "untrusted comment: x", global}),
       "invalid signature: the third line is not a trusted comment"},
      {join({untrusted, "RUQ" + std::string(92, 'A') + "=", trusted, global}),
       "invalid signature: the signature is 71 bytes, expected 74"},
      {join({untrusted, "RUQ" + std::string(96, 'A') + "!", trusted, global}),
       "invalid signature: invalid Base64: unexpected character at offset 99"},
      {join({untrusted, "RXQ" + std::string(96, 'A') + "=", trusted, global}),
       "invalid signature: unsupported algorithm"},
      {join({untrusted, sig_line, trusted, std::string(84, 'A')}),
       "invalid signature: the global signature is 63 bytes, expected 64"},
  };
  for (const Case& c : cases) {
    auto parsed = Signature::from_file_text(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
  // The text also holds characters that Base64 does not allow, so the message shows that the
  // length is checked first.
  auto not_base64 = Signature::from_base64_file("not base64!");
  ASSERT_FALSE(not_base64);
  EXPECT_EQ(not_base64.error(),
            "invalid signature: invalid Base64: length 11 is not a multiple of 4");

  struct KeyCase {
    std::string text;
    const char* error;
  };
  // "RWQ" decodes to "Ed" and with 53 more characters makes 42 bytes; with 49 it makes 39. "RUQ"
  // is "ED", which a signature may carry but a key may not.
  KeyCase keys[] = {
      {"RWQ" + std::string(53, 'A'),
       "invalid public key: the first line is not an untrusted comment"},
      {"untrusted comment: k\n", "invalid public key: expected a comment line and a key line"},
      {"untrusted comment: k\nRWQ" + std::string(49, 'A') + "\n",
       "invalid public key: the key is 39 bytes, expected 42"},
      {"untrusted comment: k\nRUQ" + std::string(53, 'A') + "\n",
       "invalid public key: unsupported algorithm"},
  };
  // The same key line as in the first case above, now with its comment line, is accepted.
  ASSERT_TRUE(PublicKey::from_file_text("untrusted comment: k\nRWQ" + std::string(53, 'A') + "\n"));
  for (const KeyCase& c : keys) {
    auto parsed = PublicKey::from_file_text(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

}  // namespace
}  // namespace qz::app::minisign
