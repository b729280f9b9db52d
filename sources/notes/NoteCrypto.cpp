// Locked notes through OpenSSL's EVP interface: PBKDF2, AES key unwrap and AES-GCM. Keys live in
// buffers that are wiped before they are released.
#include "sources/notes/NoteCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace tarsen {

namespace {

constexpr size_t kKeyEncryptionKeyBytes = 16;
constexpr size_t kKeyWrapOverhead = 8;  // RFC 3394 adds one 64-bit block
constexpr size_t kTagBytes = 16;
// Far above any count a phone writes; bounds the work a crafted store can ask for.
constexpr int64_t kMaxIterations = 10'000'000;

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
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return false;
  EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_wrap(), nullptr, kek.bytes.data(), nullptr) !=
      1) {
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
  plain.resize(fields.data.size() + kTagBytes);
  int length = 0;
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

}  // namespace

NoteUnlockStatus UnlockNoteData(const NoteCryptoFields& fields, const std::string& password,
                                std::vector<uint8_t>& plain) {
  plain.clear();
  if (fields.salt.empty() || fields.wrappedKey.empty() || fields.iv.empty() ||
      fields.tag.size() != kTagBytes || fields.data.empty()) {
    return NoteUnlockStatus::kMissingFields;
  }
  const size_t wrapped = fields.wrappedKey.size();
  if (fields.iterations <= 0 || fields.iterations > kMaxIterations ||
      wrapped < kKeyEncryptionKeyBytes + kKeyWrapOverhead || wrapped % 8 != 0 ||
      (wrapped - kKeyWrapOverhead != 16 && wrapped - kKeyWrapOverhead != 24 &&
       wrapped - kKeyWrapOverhead != 32) ||
      fields.data.size() > INT32_MAX / 2) {
    return NoteUnlockStatus::kUnsupported;
  }
  SecretBytes kek(kKeyEncryptionKeyBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), fields.salt.data(),
                        static_cast<int>(fields.salt.size()), static_cast<int>(fields.iterations),
                        EVP_sha256(), static_cast<int>(kek.bytes.size()), kek.bytes.data()) != 1) {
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
