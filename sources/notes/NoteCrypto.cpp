// Locked notes through OpenSSL's EVP interface: PBKDF2, AES key unwrap and AES-GCM, and the reader
// of the keyed archive newer phones store instead of a bare ciphertext. Field names and sizes of
// the archive come from the real iOS 17.3 store in the shared samples and from public write-ups on
// it. Keys live in buffers that are wiped before they are released.
#include "sources/notes/NoteCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "backup/Plist.h"

namespace tarsen {

namespace {

constexpr size_t kKeyEncryptionKeyBytes = 16;
constexpr size_t kArchiveKeyEncryptionKeyBytes = 32;
constexpr size_t kArchiveKeyBytes = 32;
constexpr size_t kArchiveIvBytes = 32;  // the archive's data ends with a 32-byte vector and the tag
constexpr size_t kVerifierKeyBytes = 16;
constexpr size_t kKeyWrapOverhead = 8;  // RFC 3394 adds one 64-bit block
constexpr size_t kTagBytes = 16;
// Far above any count a phone writes; bounds the work a crafted store can ask for.
constexpr int64_t kMaxIterations = 10'000'000;

constexpr std::string_view kPropertyListMagic = "bplist00";
// Members of the archived ICCryptoEncryptionObject and of its two metadata lists.
constexpr const char* kMetadata = "metadata";
constexpr const char* kUnauthenticatedMetadata = "unauthenticatedMetadata";
constexpr const char* kWrappedEncryptionKey = "wrappedEncryptionKey";
constexpr const char* kEncryptedData = "encryptedData";
constexpr const char* kCipherVersion = "cipherVersion";
constexpr const char* kAccountKeyIdentifier = "accountKeyIdentifier";
constexpr const char* kPassphraseSalt = "passphraseSalt";
constexpr const char* kPassphraseIterationCount = "passphraseIterationCount";
constexpr const char* kPassphraseHint = "passphraseHint";
constexpr const char* kArchivedData = "NS.data";
constexpr int64_t kPassphraseCipherVersion = 2;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// A key buffer that is wiped when it goes.
struct SecretBytes {
  explicit SecretBytes(size_t size) : bytes(size) {}
  ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  std::vector<uint8_t> bytes;
};

bool UnwrapKey(const SecretBytes& kek, const std::vector<uint8_t>& wrapped, SecretBytes& key) {
  if (wrapped.size() != key.bytes.size() + kKeyWrapOverhead) return false;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return false;
  EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  const EVP_CIPHER* cipher = kek.bytes.size() == 32 ? EVP_aes_256_wrap() : EVP_aes_128_wrap();
  if (EVP_DecryptInit_ex(context.get(), cipher, nullptr, kek.bytes.data(), nullptr) != 1) {
    return false;
  }
  int length = 0;
  // The unwrap checks RFC 3394's integrity value: a wrong password fails here.
  if (EVP_DecryptUpdate(context.get(), key.bytes.data(), &length, wrapped.data(),
                        static_cast<int>(wrapped.size())) != 1) {
    return false;
  }
  int last = 0;
  if (EVP_DecryptFinal_ex(context.get(), key.bytes.data() + length, &last) != 1) return false;
  return static_cast<size_t>(length + last) == key.bytes.size();
}

bool DeriveKey(const std::string& password, const std::vector<uint8_t>& salt, int64_t iterations,
               SecretBytes& kek) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations),
                           EVP_sha256(), static_cast<int>(kek.bytes.size()), kek.bytes.data()) == 1;
}

bool OpenGcm(const SecretBytes& key, const NoteCryptoFields& fields, std::vector<uint8_t>& plain) {
  const EVP_CIPHER* cipher = key.bytes.size() == 32   ? EVP_aes_256_gcm()
                             : key.bytes.size() == 24 ? EVP_aes_192_gcm()
                                                      : EVP_aes_128_gcm();
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return false;
  if (EVP_DecryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(fields.iv.size()),
                          nullptr) != 1) {
    return false;
  }
  if (EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.bytes.data(), fields.iv.data()) !=
      1) {
    return false;
  }
  int length = 0;
  if (!fields.aad.empty() && EVP_DecryptUpdate(context.get(), nullptr, &length, fields.aad.data(),
                                               static_cast<int>(fields.aad.size())) != 1) {
    return false;
  }
  plain.resize(fields.data.size() + kTagBytes);
  if (EVP_DecryptUpdate(context.get(), plain.data(), &length, fields.data.data(),
                        static_cast<int>(fields.data.size())) != 1) {
    return false;
  }
  std::vector<uint8_t> tag = fields.tag;
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1) {
    return false;
  }
  int last = 0;
  if (EVP_DecryptFinal_ex(context.get(), plain.data() + length, &last) != 1) return false;
  plain.resize(static_cast<size_t>(length + last));
  return true;
}

// The member `name` of an archived object, following its reference into "$objects".
const PlistValue* Member(const PlistValue::Array& objects, const PlistValue& object,
                         const char* name) {
  const PlistValue* reference = object.Find(name);
  if (!reference) return nullptr;
  const int64_t* index = reference->AsInteger();
  if (!index) return reference;
  if (*index < 0 || static_cast<uint64_t>(*index) >= objects.size()) {
    throw Plist::Error(std::string("archive: ") + name + " points outside $objects");
  }
  return &objects[static_cast<size_t>(*index)];
}

// Bytes of a data member, stored bare or as an archived NSData.
const PlistValue::Data* DataOf(const PlistValue* value) {
  if (!value) return nullptr;
  if (const PlistValue::Data* bytes = value->AsData()) return bytes;
  const PlistValue* inner = value->Find(kArchivedData);
  return inner ? inner->AsData() : nullptr;
}

// A metadata list (itself a property list inside the archive); an empty value when it does not
// parse, so a damaged list costs only its own fields.
PlistValue MetadataList(const PlistValue::Data* bytes) {
  if (!bytes || bytes->empty()) return PlistValue();
  try {
    return ParsePropertyList(bytes->data(), bytes->size());
  } catch (const Plist::Error&) {
    return PlistValue();
  }
}

NoteUnlockStatus UnlockWithVerifier(const NoteCryptoFields& fields, const std::string& password) {
  if (fields.accountSalt.empty() || fields.accountVerifier.empty()) {
    return NoteUnlockStatus::kUnsupported;
  }
  if (fields.accountIterations <= 0 || fields.accountIterations > kMaxIterations ||
      fields.accountVerifier.size() != kVerifierKeyBytes + kKeyWrapOverhead) {
    return NoteUnlockStatus::kUnsupported;
  }
  SecretBytes kek(kKeyEncryptionKeyBytes);
  if (!DeriveKey(password, fields.accountSalt, fields.accountIterations, kek)) {
    return NoteUnlockStatus::kWrongPassword;
  }
  // The verifier is a wrapped key like the older notes' own: only the right password passes the
  // unwrap's integrity check. What it unwraps does not open the note.
  SecretBytes verified(kVerifierKeyBytes);
  if (!UnwrapKey(kek, fields.accountVerifier, verified)) return NoteUnlockStatus::kWrongPassword;
  return NoteUnlockStatus::kKeyOnDevice;
}

}  // namespace

bool IsNoteCryptoArchive(std::span<const uint8_t> data) {
  return data.size() >= kPropertyListMagic.size() &&
         std::memcmp(data.data(), kPropertyListMagic.data(), kPropertyListMagic.size()) == 0;
}

NoteCryptoArchive ReadNoteCryptoArchive(std::span<const uint8_t> data) {
  const PlistValue root = ParsePropertyList(data.data(), data.size(), PlistUids::kAsIntegers);
  const PlistValue::Array* objects = ArchiveObjects(root);
  if (!objects) throw Plist::Error("archive: no $objects");
  const PlistValue* top = root.Find("$top");
  const PlistValue* rootObject = top ? Member(*objects, *top, "root") : nullptr;
  if (!rootObject || !rootObject->AsDictionary()) {
    throw Plist::Error("archive: root object is no dictionary");
  }
  NoteCryptoArchive archive;
  const PlistValue::Data* wrapped = DataOf(Member(*objects, *rootObject, kWrappedEncryptionKey));
  const PlistValue::Data* encrypted = DataOf(Member(*objects, *rootObject, kEncryptedData));
  if (!wrapped || !encrypted) throw Plist::Error("archive: no wrapped key or encrypted data");
  archive.wrappedKey = *wrapped;
  archive.encryptedData = *encrypted;
  if (const PlistValue::Data* metadata = DataOf(Member(*objects, *rootObject, kMetadata))) {
    archive.metadata = *metadata;
    const PlistValue list = MetadataList(metadata);
    if (const PlistValue* version = list.Find(kCipherVersion); version && version->AsInteger()) {
      archive.cipherVersion = *version->AsInteger();
    }
    if (const PlistValue* account = list.Find(kAccountKeyIdentifier);
        account && account->AsString()) {
      archive.accountKeyIdentifier = *account->AsString();
    }
  }
  const PlistValue list =
      MetadataList(DataOf(Member(*objects, *rootObject, kUnauthenticatedMetadata)));
  if (const PlistValue::Data* salt = DataOf(list.Find(kPassphraseSalt))) {
    archive.passphraseSalt = *salt;
  }
  if (const PlistValue* count = list.Find(kPassphraseIterationCount); count && count->AsInteger()) {
    archive.passphraseIterations = *count->AsInteger();
  }
  if (const PlistValue* hint = list.Find(kPassphraseHint); hint && hint->AsString()) {
    archive.passphraseHint = *hint->AsString();
  }
  return archive;
}

bool TakeNoteCryptoArchive(const NoteCryptoArchive& archive, NoteCryptoFields& fields) {
  if (!archive.accountKeyIdentifier.empty()) {
    fields.cipher = NoteCipher::kAccountKey;
    fields.wrappedKey = archive.wrappedKey;
    fields.data = archive.encryptedData;
    fields.aad = archive.metadata;
    return true;
  }
  if (archive.passphraseSalt.empty() ||
      (archive.cipherVersion >= 0 && archive.cipherVersion != kPassphraseCipherVersion) ||
      archive.encryptedData.size() <= kArchiveIvBytes + kTagBytes) {
    return false;
  }
  fields.cipher = NoteCipher::kPassphraseArchive;
  fields.salt = archive.passphraseSalt;
  fields.iterations = archive.passphraseIterations;
  fields.wrappedKey = archive.wrappedKey;
  fields.aad = archive.metadata;
  const size_t cut = archive.encryptedData.size() - kArchiveIvBytes - kTagBytes;
  const auto at = archive.encryptedData.begin();
  fields.data.assign(at, at + static_cast<std::ptrdiff_t>(cut));
  fields.iv.assign(at + static_cast<std::ptrdiff_t>(cut),
                   at + static_cast<std::ptrdiff_t>(cut + kArchiveIvBytes));
  fields.tag.assign(at + static_cast<std::ptrdiff_t>(cut + kArchiveIvBytes),
                    archive.encryptedData.end());
  return true;
}

NoteUnlockStatus UnlockNoteData(const NoteCryptoFields& fields, const std::string& password,
                                std::vector<uint8_t>& plain) {
  plain.clear();
  if (fields.cipher == NoteCipher::kAccountKey) return UnlockWithVerifier(fields, password);
  if (fields.salt.empty() || fields.wrappedKey.empty() || fields.iv.empty() ||
      fields.tag.size() != kTagBytes || fields.data.empty()) {
    return NoteUnlockStatus::kMissingFields;
  }
  const bool archived = fields.cipher == NoteCipher::kPassphraseArchive;
  const size_t wrapped = fields.wrappedKey.size();
  const bool knownWrap =
      archived ? wrapped == kArchiveKeyBytes + kKeyWrapOverhead
               : wrapped >= kKeyEncryptionKeyBytes + kKeyWrapOverhead && wrapped % 8 == 0 &&
                     (wrapped - kKeyWrapOverhead == 16 || wrapped - kKeyWrapOverhead == 24 ||
                      wrapped - kKeyWrapOverhead == 32);
  if (fields.iterations <= 0 || fields.iterations > kMaxIterations || !knownWrap ||
      fields.data.size() > INT32_MAX / 2 || fields.aad.size() > INT32_MAX / 2) {
    return NoteUnlockStatus::kUnsupported;
  }
  SecretBytes kek(archived ? kArchiveKeyEncryptionKeyBytes : kKeyEncryptionKeyBytes);
  if (!DeriveKey(password, fields.salt, fields.iterations, kek)) {
    return NoteUnlockStatus::kWrongPassword;
  }
  SecretBytes key(wrapped - kKeyWrapOverhead);
  if (!UnwrapKey(kek, fields.wrappedKey, key)) return NoteUnlockStatus::kWrongPassword;
  if (!OpenGcm(key, fields, plain)) {
    OPENSSL_cleanse(plain.data(), plain.size());
    plain.clear();
    return NoteUnlockStatus::kWrongPassword;
  }
  return NoteUnlockStatus::kOpened;
}

}  // namespace tarsen
