#include "update/DesCipher.h"

#include <openssl/evp.h>

#include <memory>

namespace tarsen {
namespace {

constexpr size_t kBlock = 8;

uint8_t ReverseBits(uint8_t value) {
  value = static_cast<uint8_t>((value & 0xF0) >> 4 | (value & 0x0F) << 4);
  value = static_cast<uint8_t>((value & 0xCC) >> 2 | (value & 0x33) << 2);
  return static_cast<uint8_t>((value & 0xAA) >> 1 | (value & 0x55) << 1);
}

void ReverseEach(std::string& bytes) {
  for (char& c : bytes) c = static_cast<char>(ReverseBits(static_cast<uint8_t>(c)));
}

struct KeyHalves {
  DesKey k1{};
  DesKey k2{};
  bool triple = false;
};

KeyHalves SplitKey(std::string_view keyText) {
  KeyHalves halves;
  const std::string_view key = keyText.substr(0, 16);
  for (size_t i = 0; i < key.size(); ++i) {
    (i < 8 ? halves.k1[i] : halves.k2[i - 8]) = static_cast<uint8_t>(key[i]);
  }
  halves.triple = key.size() > 8;
  return halves;
}

}  // namespace

std::string TripleDesEcb(const DesKey& k1, const DesKey& k2, const DesKey& k3,
                         std::string_view data, bool encrypt) {
  std::string input(data.substr(0, data.size() / kBlock * kBlock));
  if (input.empty()) return {};
  std::string key;
  for (const DesKey* part : {&k1, &k2, &k3})
    key.append(reinterpret_cast<const char*>(part->data()), 8);
  ReverseEach(key);
  ReverseEach(input);

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  std::string output(input.size(), '\0');
  int written = 0;
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_des_ede3_ecb(), nullptr,
                        reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(output.data()), &written,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      static_cast<size_t>(written) != input.size()) {
    return {};
  }
  ReverseEach(output);
  return output;
}

std::string DescriptorDecipher(std::string_view keyText, std::string_view data) {
  const KeyHalves key = SplitKey(keyText);
  // Decrypting with (K1, K2, K1) is D(K1) of E(K2) of D(K1); with K2 = K1 it is single DES.
  return TripleDesEcb(key.k1, key.triple ? key.k2 : key.k1, key.k1, data, false);
}

std::string DescriptorEncipher(std::string_view keyText, std::string_view plain) {
  const KeyHalves key = SplitKey(keyText);
  std::string padded(plain);
  padded.resize((padded.size() + kBlock - 1) / kBlock * kBlock, '\0');
  return TripleDesEcb(key.k1, key.triple ? key.k2 : key.k1, key.k1, padded, true);
}

}  // namespace tarsen
