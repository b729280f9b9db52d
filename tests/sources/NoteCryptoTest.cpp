// The locked-note schemes on their own: the passphrase archive against figures published for a
// note of a real Mac, and the keyed-archive reader against damaged archives.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <span>
#include <string>
#include <vector>

#include "backup/Plist.h"
#include "sources/notes/NoteBody.h"
#include "sources/notes/NoteCrypto.h"
#include "tools/fixtures/NoteStoreFixture.h"

namespace tarsen {
namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(NoteCrypto, OpensAPassphraseArchiveWithThePublishedKeyChain) {
  // Salt, count, wrapped key and the key it unwraps to, as published for a note locked with the
  // password "jjkhehe". The body is sealed here under that key, so the test checks the derivation
  // (32-byte PBKDF2 key, AES-256 key unwrap) against figures this code did not make.
  const std::vector<uint8_t> salt =
      Hex("1faf405b502ebdb2796842e6217fa4ca274b69ac1efae128bb09dfb04989c96d");
  const std::vector<uint8_t> wrapped =
      Hex("3e7cc8825082cd508d4f51328a287b4df4c3763eb20bacd6748adc956d44d82071f34b4039c90fe5");
  const std::vector<uint8_t> noteKey =
      Hex("e1d12f49ace8816f7334da221f0f7f149a266d6386de576b4d59a395d78afba2");
  const std::string metadata =
      fixtures::NoteCryptoMetadata({{"cipherVersion", int64_t{2}}, {"objectIdentifier", "X"}});
  const std::string gzip = fixtures::NoteDocumentGzip("Needle\nin a haystack");
  const std::vector<uint8_t> iv(32, 0x5a);

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 32, nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, noteKey.data(), iv.data());
  int length = 0;
  EVP_EncryptUpdate(ctx, nullptr, &length, reinterpret_cast<const uint8_t*>(metadata.data()),
                    static_cast<int>(metadata.size()));
  std::vector<uint8_t> sealed(gzip.size() + 16);
  EVP_EncryptUpdate(ctx, sealed.data(), &length, reinterpret_cast<const uint8_t*>(gzip.data()),
                    static_cast<int>(gzip.size()));
  int last = 0;
  EVP_EncryptFinal_ex(ctx, sealed.data() + length, &last);
  sealed.resize(static_cast<size_t>(length + last));
  std::vector<uint8_t> tag(16);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  EVP_CIPHER_CTX_free(ctx);
  sealed.insert(sealed.end(), iv.begin(), iv.end());
  sealed.insert(sealed.end(), tag.begin(), tag.end());

  const std::string archive = fixtures::NoteCryptoArchiveBytes(
      metadata,
      fixtures::NoteCryptoMetadata({{"passphraseSalt", salt},
                                    {"passphraseIterationCount", int64_t{20000}},
                                    {"passphraseHint", "haystack"}}),
      std::string(wrapped.begin(), wrapped.end()), std::string(sealed.begin(), sealed.end()));
  const std::vector<uint8_t> bytes = Bytes(archive);
  ASSERT_TRUE(IsNoteCryptoArchive(bytes));
  const NoteCryptoArchive read = ReadNoteCryptoArchive(bytes);
  EXPECT_EQ(read.cipherVersion, 2);
  EXPECT_EQ(read.passphraseHint, "haystack");
  NoteCryptoFields fields;
  ASSERT_TRUE(TakeNoteCryptoArchive(read, fields));
  EXPECT_EQ(fields.cipher, NoteCipher::kPassphraseArchive);

  std::vector<uint8_t> plain;
  ASSERT_EQ(UnlockNoteData(fields, "jjkhehe", plain), NoteUnlockStatus::kOpened);
  bool damaged = true;
  EXPECT_EQ(DecodeNoteBody(plain, &damaged), "Needle\nin a haystack");
  EXPECT_FALSE(damaged);
  EXPECT_EQ(UnlockNoteData(fields, "jjkhehf", plain), NoteUnlockStatus::kWrongPassword);
  EXPECT_TRUE(plain.empty());
  // The metadata is authenticated with the body: a changed list refuses the right password.
  fields.aad.back() ^= 1;
  EXPECT_EQ(UnlockNoteData(fields, "jjkhehe", plain), NoteUnlockStatus::kWrongPassword);
}

TEST(NoteCrypto, ReadsOnlyWhatADamagedArchiveStillHolds) {
  const std::string metadata = fixtures::NoteCryptoMetadata(
      {{"accountKeyIdentifier", "98E55AA7-FDBC-4B0F-9131-C56FFFB12992"},
       {"cipherVersion", int64_t{1}}});
  const std::string empty = fixtures::NoteCryptoMetadata({});
  const std::string key(40, '\x11');
  const std::string data(300, '\x22');
  const std::string whole = fixtures::NoteCryptoArchiveBytes(metadata, empty, key, data);
  std::string outside = whole;
  // The root object's first reference (to its metadata) is the UID 0x80 0x03; point it past the
  // end of $objects.
  const size_t uid = outside.find(std::string("\x80\x03", 2));
  ASSERT_NE(uid, std::string::npos);
  outside[uid + 1] = '\x7f';

  struct Case {
    const char* what;
    std::string bytes;
    bool throws;
    NoteCipher cipher;  // when it reads
    bool known;         // a scheme this reader takes
  };
  const Case kCases[] = {
      {"whole", whole, false, NoteCipher::kAccountKey, true},
      {"cut in half", whole.substr(0, whole.size() / 2), true, NoteCipher::kColumns, false},
      {"reference outside $objects", outside, true, NoteCipher::kColumns, false},
      {"a property list but no archive", fixtures::NoteCryptoMetadata({{"$top", int64_t{1}}}), true,
       NoteCipher::kColumns, false},
      {"metadata no list, no salt: no scheme",
       fixtures::NoteCryptoArchiveBytes("not a list", empty, key, data), false,
       NoteCipher::kColumns, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = Bytes(c.bytes);
    if (c.throws) {
      EXPECT_THROW(ReadNoteCryptoArchive(bytes), Plist::Error);
      continue;
    }
    const NoteCryptoArchive read = ReadNoteCryptoArchive(bytes);
    EXPECT_EQ(read.wrappedKey.size(), 40u);
    EXPECT_EQ(read.encryptedData.size(), 300u);
    NoteCryptoFields fields;
    EXPECT_EQ(TakeNoteCryptoArchive(read, fields), c.known);
    EXPECT_EQ(fields.cipher, c.cipher);
  }
}

}  // namespace
}  // namespace tarsen
