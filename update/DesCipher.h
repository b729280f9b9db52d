// The update descriptor's cipher: DES (FIPS 46-3) in electronic-codebook mode, with the bits of
// every key, input and output byte numbered from the least significant bit. Reversing the bits of
// each byte maps that order onto the standard one, so the standard DES of OpenSSL does the work.
// Single DES runs as triple DES with three equal keys, which the default provider of OpenSSL 3
// offers; plain DES would need its legacy provider.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarsen {

using DesKey = std::array<uint8_t, 8>;

// Triple DES of whole 8-byte blocks in the descriptor's bit order: encrypting is E(k3) of D(k2) of
// E(k1), decrypting the reverse. A trailing partial block is dropped. Empty on a library failure.
std::string TripleDesEcb(const DesKey& k1, const DesKey& k2, const DesKey& k3,
                         std::string_view data, bool encrypt);

// The descriptor cipher under a key text of 1 to 16 bytes (longer texts are cut to 16), padded with
// zero bytes: a key of 8 bytes or fewer is single DES with its first half, a longer key two-key
// triple DES (decrypt with K1, encrypt with K2, decrypt with K1). Whole blocks only.
std::string DescriptorDecipher(std::string_view keyText, std::string_view data);
// The inverse, for servers and tests: the plain text is padded with zero bytes to whole blocks.
std::string DescriptorEncipher(std::string_view keyText, std::string_view plain);

}  // namespace tarsen
