// The keybag of an encrypted backup (Manifest.plist "BackupKeyBag") and the keys it yields. Format
// facts from the public write-ups of the backup format: tag-length-value entries (4-byte ASCII tag,
// 4-byte big-endian length, value; 4-byte values are big-endian integers); every "UUID" after the
// first starts a class key. All cryptography goes through OpenSSL.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarsen {

class KeybagError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "WRAP" bit of a class key wrapped with the key derived from the backup password.
inline constexpr uint32_t kWrapPasscode = 2;
// Key sizes: AES-256 keys, and such a key after the RFC 3394 wrap.
inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kWrappedKeySize = 40;

struct KeybagClassKey {
  uint32_t protectionClass = 0;  // "CLAS"
  uint32_t wrap = 0;             // "WRAP"
  uint32_t keyType = 0;          // "KTYP"
  std::string wrappedKey;        // "WPKY"
};

struct Keybag {
  uint32_t version = 0;  // "VERS"
  uint32_t type = 0;     // "TYPE"; 1 for a backup keybag
  std::string uuid;      // the first "UUID"
  std::string salt;      // "SALT", for PBKDF2-HMAC-SHA1
  uint32_t iterations = 0;
  // "DPSL"/"DPIC": the PBKDF2-HMAC-SHA256 stage run before the SHA-1 one; absent (empty, 0) in
  // backups of phones before iOS 10.2.
  std::string passcodeSalt;
  uint32_t passcodeIterations = 0;
  uint32_t passcodeWrap = 0;  // "DPWT"
  std::vector<KeybagClassKey> classKeys;
};

// Parses a keybag. Throws KeybagError when an entry runs past the end, an integer entry is not 4
// bytes, or the salt, the iteration count or every class key is missing. Unknown tags are skipped.
Keybag ParseKeybag(std::string_view bytes);

// Progress of a long key derivation, 0 to 100; called on a thread of its own.
using KeyProgress = std::function<void(int percent)>;

// The key that unwraps the class keys: PBKDF2-HMAC-SHA256 over the password with DPSL/DPIC (when
// the keybag has them), then PBKDF2-HMAC-SHA1 with SALT/ITER, 32 bytes. The rounds cannot be
// counted from outside OpenSSL, so `progress` reports the elapsed share of a time estimated from
// a short calibration run, and 100 at the end. Throws KeybagError when OpenSSL fails.
std::string DerivePasscodeKey(const Keybag& keybag, const std::string& password,
                              const KeyProgress& progress = {});

// RFC 3394 AES key unwrap with a 256-bit key-encryption key. False when a size is wrong or the
// integrity check fails (the wrong key).
bool UnwrapKey(std::string_view kek, std::string_view wrapped, std::string& key);

// Unwraps every class key wrapped with the passcode key into `classKeys` (protection class to
// key). Returns how many were unwrapped; 0 means the password was wrong.
int UnlockClassKeys(const Keybag& keybag, const std::string& passcodeKey,
                    std::map<uint32_t, std::string>& classKeys);

}  // namespace tarsen
