// Decryption of one stored file of an encrypted backup: AES-256-CBC with a zero IV over the whole
// file, PKCS#7-padded, as the public write-ups of the format describe. Streamed in pieces, so a
// file of any size needs a fixed amount of memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarsen {

// Values of `plainSize` when the manifest records no size.
inline constexpr int64_t kPlainSizeUnknown = -1;  // a valid PKCS#7 tail is removed
// A database (Manifest.db): only a whole block of padding is removed, and only when it makes the
// length a multiple of 512 (every SQLite page size is); a page that happens to end in bytes that
// look like padding is never cut.
inline constexpr int64_t kPlainSizeDatabase = -2;

// Decrypts `in` into `out`, created new with mode 0600 (an existing `out` is an error). A
// `plainSize` >= 0 cuts the output to that size (a recorded size beyond the data falls back to
// removing the padding). A ciphertext whose length is no multiple of 16 is decrypted up to its
// last whole block: what precedes a damage is kept. Returns 1, or 0 with `error` set and nothing
// left at `out`. `key` is 32 bytes.
int DecryptFileContents(std::string_view key, const std::filesystem::path& in,
                        const std::filesystem::path& out, int64_t plainSize, std::string& error);

}  // namespace tarsen
