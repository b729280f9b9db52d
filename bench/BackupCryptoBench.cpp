// Cost of reading an encrypted backup: the password derivation at the iteration counts real phones
// write (iOS 10.2 on: 10,000,000 PBKDF2-HMAC-SHA256 rounds then 10,000 PBKDF2-HMAC-SHA1 rounds;
// before: the SHA-1 stage alone), and decryption throughput of one stored file against
// `openssl enc -d -aes-256-cbc` on the very same bytes in the same run (goal: within 1.5x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "backup/FileCipher.h"
#include "backup/Keybag.h"
#include "tools/fixtures/EncryptedBackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace {

using namespace tarsen;
namespace fs = std::filesystem;

constexpr size_t kFileBytes = size_t{256} << 20;
constexpr uint32_t kPhoneSha1Rounds = 10000;
constexpr uint32_t kPhoneSha256Rounds = 10000000;

std::string RandomText(size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t v = random();
    for (int b = 0; b < 8; ++b) out[i + b] = static_cast<char>(v >> (8 * b));
  }
  return out;
}

std::string HexOf(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

// One encrypted file shared by the throughput cases, written once.
struct Sample {
  fixtures::TempDir dir{"tarsen-crypto-bench"};
  std::string key = RandomText(32, 1);
  fs::path cipher = dir.path() / "stored";
  fs::path plain = dir.path() / "plain";
  Sample() {
    fixtures::WriteFileBytes(cipher, fixtures::EncryptLikePhone(key, RandomText(kFileBytes, 2)));
  }
};
Sample& SharedSample() {
  static Sample sample;
  return sample;
}

void BM_PasswordDerivation(benchmark::State& state) {
  Keybag keybag;
  keybag.salt = RandomText(24, 3).substr(0, 20);
  keybag.iterations = kPhoneSha1Rounds;
  if (state.range(0)) {
    keybag.passcodeSalt = RandomText(24, 4).substr(0, 20);
    keybag.passcodeIterations = kPhoneSha256Rounds;
  }
  for (auto _ : state) benchmark::DoNotOptimize(DerivePasscodeKey(keybag, "a backup password"));
  state.SetLabel(state.range(0) ? "iOS 10.2 on: 10M SHA-256 + 10k SHA-1"
                                : "before iOS 10.2: 10k SHA-1");
}
BENCHMARK(BM_PasswordDerivation)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DecryptStoredFile(benchmark::State& state) {
  Sample& sample = SharedSample();
  for (auto _ : state) {
    fs::remove(sample.plain);
    std::string error;
    if (!DecryptFileContents(sample.key, sample.cipher, sample.plain,
                             static_cast<int64_t>(kFileBytes), error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_DecryptStoredFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_OpensslEncDecrypt(benchmark::State& state) {
  Sample& sample = SharedSample();
  const std::string command = "openssl enc -d -aes-256-cbc -K " + HexOf(sample.key) + " -iv " +
                              std::string(32, '0') + " -in " + sample.cipher.string() + " -out " +
                              sample.plain.string();
  for (auto _ : state) {
    fs::remove(sample.plain);
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("openssl enc failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_OpensslEncDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
