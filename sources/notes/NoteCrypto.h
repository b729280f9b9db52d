// Opening password-protected notes. The scheme is the one public forensic write-ups on the notes
// store describe: PBKDF2-HMAC-SHA256 over the password with the note's salt and iteration count
// gives a key-encryption key, which unwraps (RFC 3394) the note's wrapped key, which opens the note
// data with AES-GCM under the stored initialization vector and tag. The result is a gzip'd body.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarsen {

// What a locked note stores for its decryption (blobs as stored).
struct NoteCryptoFields {
  std::vector<uint8_t> salt;
  int64_t iterations = 0;
  std::vector<uint8_t> wrappedKey;
  std::vector<uint8_t> iv;
  std::vector<uint8_t> tag;
  std::vector<uint8_t> data;  // the encrypted ZDATA
};

enum class NoteUnlockStatus {
  kOpened,         // `plain` holds the decrypted (still gzip'd) body
  kWrongPassword,  // the key did not unwrap or the tag did not match
  kUnsupported,    // fields of a scheme this reader does not know (no iteration count, a key
                   // that is no RFC 3394 wrap): newer phones lock notes with the device passcode
  kMissingFields,  // salt, key, vector, tag or data missing
};

// Decrypts `fields` with `password` (UTF-8, as typed). Never throws; `plain` is cleared unless
// the result is kOpened.
NoteUnlockStatus UnlockNoteData(const NoteCryptoFields& fields, const std::string& password,
                                std::vector<uint8_t>& plain);

}  // namespace tarsen
