// Opening password-protected notes. Three ways of locking are known from public forensic write-ups
// and parsers of the notes store:
// - columns (iOS 9 to 16): PBKDF2-HMAC-SHA256 over the password with the note's salt and iteration
//   count gives a 16-byte key-encryption key, which unwraps (RFC 3394) the note's 24-byte wrapped
//   key, which opens ZDATA with AES-128-GCM under the stored initialization vector and tag;
// - passphrase archive (cipher version 2): ZDATA is a keyed archive carrying its own salt and
//   iteration count; the 32-byte key-encryption key unwraps a 40-byte note key, and AES-256-GCM
//   opens the data with the archive's metadata list as additional authenticated data;
// - account key (cipher version 1): the note key is wrapped by a key the phone keeps in its
//   keychain, named by the metadata's account key identifier. The password only checks against the
//   account's verifier (a 24-byte wrap under the account's PBKDF2 key); the note itself cannot be
//   opened from the store and a password.
// Every scheme ends in the gzip'd body.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarsen {

enum class NoteCipher {
  kColumns,            // salt, count, key, vector and tag in columns; ZDATA is the ciphertext
  kPassphraseArchive,  // a keyed archive holding salt, count, wrapped key and ciphertext
  kAccountKey,         // a keyed archive whose note key the account key (keychain) wraps
};

// What the keyed archive of a newer locked note holds (ICCryptoEncryptionObject).
struct NoteCryptoArchive {
  int64_t cipherVersion = -1;           // metadata "cipherVersion"; -1 when absent
  std::string accountKeyIdentifier;     // metadata; empty unless the account key wraps the note key
  std::vector<uint8_t> metadata;        // the metadata list as stored: authenticated with the data
  std::vector<uint8_t> passphraseSalt;  // unauthenticated metadata; empty when absent
  int64_t passphraseIterations = 0;
  std::string passphraseHint;
  std::vector<uint8_t> wrappedKey;     // "wrappedEncryptionKey"
  std::vector<uint8_t> encryptedData;  // ciphertext, then the vector, then the tag
};

// True when `data` is a property list rather than a bare ciphertext.
bool IsNoteCryptoArchive(std::span<const uint8_t> data);

// Reads the keyed archive of a locked note (untrusted bytes). Throws Plist::Error when the bytes
// are no keyed archive or its root object lacks the wrapped key or the encrypted data; metadata
// lists that do not parse leave their fields empty.
NoteCryptoArchive ReadNoteCryptoArchive(std::span<const uint8_t> data);

// What a locked note stores for its decryption (blobs as stored).
struct NoteCryptoFields {
  NoteCipher cipher = NoteCipher::kColumns;
  std::vector<uint8_t> salt;
  int64_t iterations = 0;
  std::vector<uint8_t> wrappedKey;
  std::vector<uint8_t> iv;
  std::vector<uint8_t> tag;
  std::vector<uint8_t> data;  // the encrypted ZDATA, or the archive's ciphertext
  std::vector<uint8_t> aad;   // authenticated with the data (the archive's metadata list)
  // The account the note belongs to, for the account-key scheme: its salt, count and verifier.
  std::vector<uint8_t> accountSalt;
  int64_t accountIterations = 0;
  std::vector<uint8_t> accountVerifier;
};

// Fills `fields` from a note's keyed archive: the passphrase scheme when the archive carries a
// salt and no account key, else the account-key scheme. The account fields are left as they are.
// Returns false (fields untouched) when the archive holds no scheme this reader knows.
bool TakeNoteCryptoArchive(const NoteCryptoArchive& archive, NoteCryptoFields& fields);

enum class NoteUnlockStatus {
  kOpened,         // `plain` holds the decrypted (still gzip'd) body
  kWrongPassword,  // the key did not unwrap, the tag did not match or the verifier refused it
  kKeyOnDevice,    // the account's verifier accepts the password, but the note key is wrapped by
                   // a key the phone keeps in its keychain (notes locked with the device passcode)
  kUnsupported,    // fields of a scheme this reader does not know
  kMissingFields,  // salt, key, vector, tag or data missing
};

// Decrypts `fields` with `password` (UTF-8, as typed). Never throws; `plain` is cleared unless
// the result is kOpened.
NoteUnlockStatus UnlockNoteData(const NoteCryptoFields& fields, const std::string& password,
                                std::vector<uint8_t>& plain);

}  // namespace tarsen
