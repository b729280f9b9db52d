// Keybag reader and key derivation. The reader takes untrusted bytes: every length is checked
// against what is left before anything is read. Derivation and unwrapping are OpenSSL's
// (PKCS5_PBKDF2_HMAC, EVP_aes_256_wrap); nothing here implements a cipher.
#include "backup/Keybag.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tarsen {
namespace {

// Reads a keybag's tag-length-value entries into a Keybag, turns a password into the key that
// unwraps its class keys, and unwraps them. ParseKeybag runs first. DerivePasscodeKey then runs
// one or two PBKDF2 stages over the password to get a 32-byte key, and UnlockClassKeys hands that
// key to UnwrapKey for each class key wrapped with it. The OpenSSL call reports no progress of its
// own, so during derivation CProgressTicker reports an estimated percentage from its own thread.
constexpr size_t kTagSize = 4;
constexpr size_t kLengthSize = 4;
constexpr size_t kIntegerSize = 4;
// A calibration run this long in rounds estimates the whole derivation well enough for a bar.
constexpr uint32_t kCalibrationRounds = 20000;
// Longest sleep of the ticker between checks. The destructor wakes it early, so ending the
// derivation does not wait out the interval.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// Folds the bytes in order as a big-endian number: {0x00,0x00,0x01,0x02} gives 258. Callers pass
// exactly four bytes; with more, the leading ones would be shifted out of the 32 bits.
uint32_t BigEndian32(std::string_view bytes) {
  uint32_t v = 0;
  for (unsigned char c : bytes) v = (v << 8) | c;
  return v;
}

// Integer entries must be exactly four bytes. A shorter or longer value throws and names the tag,
// instead of being read as a cut or padded number.
uint32_t IntegerValue(std::string_view tag, std::string_view value) {
  if (value.size() != kIntegerSize) {
    throw KeybagError("keybag: entry " + std::string(tag) + " is not a 4-byte integer");
  }
  return BigEndian32(value);
}

// Fills `out` with kAesKeySize bytes of PBKDF2 output. A zero round count is refused before
// OpenSSL is called and throws the same error as a failing call.
void Pbkdf2(const std::string& secret, const std::string& salt, uint32_t rounds, const EVP_MD* md,
            std::string& out) {
  out.assign(kAesKeySize, '\0');
  if (rounds == 0 || PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                                       reinterpret_cast<const unsigned char*>(salt.data()),
                                       static_cast<int>(salt.size()), static_cast<int>(rounds), md,
                                       static_cast<int>(out.size()),
                                       reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw KeybagError("keybag: key derivation failed");
  }
}

// Reports estimated progress from its own thread until destroyed.
class CProgressTicker {
 public:
  // Starts the thread only when a callback is set. On each wake the thread computes the elapsed
  // share of `estimate` and calls back only when the whole percent changes: with an estimate of 25
  // s, 10 s elapsed gives 40. It stops at 99, so 100 comes only from the caller once the work is
  // done. The lambda captures `this`, so the ticker must stay in place until it is destroyed.
  CProgressTicker(const KeyProgress& progress, std::chrono::duration<double> estimate)
      : m_progress(progress) {
    if (!m_progress) return;
    m_thread = std::thread([this, estimate] {
      const auto start = std::chrono::steady_clock::now();
      std::unique_lock lock(m_lock);
      int last = -1;
      while (!m_done) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const int percent =
            estimate.count() > 0 ? std::min(99, static_cast<int>(100 * elapsed / estimate)) : 0;
        if (percent != last) {
          last = percent;
          // The lock is released around the callback, so slow user code does not keep the
          // destructor from setting m_done.
          lock.unlock();
          m_progress(percent);
          lock.lock();
        }
        // Sleeps up to the interval and returns at once when the destructor has set m_done and
        // notified.
        m_wake.wait_for(lock, kProgressInterval, [this] { return m_done; });
      }
    });
  }
  // Sets the flag under the lock, wakes the thread and joins it. No callback runs after
  // destruction, and the thread never outlives the members it uses.
  ~CProgressTicker() {
    if (!m_thread.joinable()) return;
    {
      std::lock_guard lock(m_lock);
      m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

 private:
  // Held by reference, so the callback must outlive the ticker. In DerivePasscodeKey both live
  // within one call.
  const KeyProgress& m_progress;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_done = false;
  std::thread m_thread;
};

}  // namespace

// Walks the entries front to back. `current` stays null until the second UUID, so tags before it
// fill the keybag itself. Every tag after it goes to the latest class key, and keybag-level tags
// found there are ignored.
Keybag ParseKeybag(std::string_view bytes) {
  Keybag keybag;
  KeybagClassKey* current = nullptr;
  bool haveUuid = false;
  size_t at = 0;
  while (at < bytes.size()) {
    // Each entry needs its 8-byte tag and length in full; a shorter tail throws instead of being
    // skipped.
    if (bytes.size() - at < kTagSize + kLengthSize) throw KeybagError("keybag: entry cut short");
    const std::string_view tag = bytes.substr(at, kTagSize);
    const uint32_t length = BigEndian32(bytes.substr(at + kTagSize, kLengthSize));
    at += kTagSize + kLengthSize;
    // Compared against what is left instead of added to `at`, so a huge length cannot wrap around.
    // With 3 bytes left, a length of 5 throws.
    if (length > bytes.size() - at) throw KeybagError("keybag: entry runs past the end");
    const std::string_view value = bytes.substr(at, length);
    at += length;

    if (tag == "UUID") {
      if (!haveUuid) {
        keybag.uuid.assign(value);
        haveUuid = true;
      } else {
        // emplace_back may reallocate the vector, so `current` is taken afresh from back() each
        // time.
        keybag.classKeys.emplace_back();
        current = &keybag.classKeys.back();
      }
    } else if (current) {
      // Inside a class key only its own tags count; the keybag's tags all come before the first.
      if (tag == "CLAS") current->protectionClass = IntegerValue(tag, value);
      if (tag == "WRAP") current->wrap = IntegerValue(tag, value);
      if (tag == "KTYP") current->keyType = IntegerValue(tag, value);
      if (tag == "WPKY") current->wrappedKey.assign(value);
    } else if (tag == "VERS") {
      keybag.version = IntegerValue(tag, value);
    } else if (tag == "TYPE") {
      keybag.type = IntegerValue(tag, value);
    } else if (tag == "SALT") {
      keybag.salt.assign(value);
    } else if (tag == "ITER") {
      keybag.iterations = IntegerValue(tag, value);
    } else if (tag == "DPSL") {
      keybag.passcodeSalt.assign(value);
    } else if (tag == "DPIC") {
      keybag.passcodeIterations = IntegerValue(tag, value);
    } else if (tag == "DPWT") {
      keybag.passcodeWrap = IntegerValue(tag, value);
    }
  }
  // Checked after the walk because tags may come in any order. Without SALT and ITER no key can be
  // derived.
  if (keybag.salt.empty() || keybag.iterations == 0) {
    throw KeybagError("keybag: no salt or iteration count");
  }
  if (!keybag.passcodeSalt.empty() && keybag.passcodeIterations == 0) {
    throw KeybagError("keybag: DPSL without DPIC");
  }
  if (keybag.classKeys.empty()) throw KeybagError("keybag: no class keys");
  return keybag;
}

std::string DerivePasscodeKey(const Keybag& keybag, const std::string& password,
                              const KeyProgress& progress) {
  // A DPSL entry selects the extra SHA-256 stage; ParseKeybag has already refused DPSL with a zero
  // DPIC.
  const bool twoStages = !keybag.passcodeSalt.empty();
  std::chrono::duration<double> estimate{0};
  if (progress) {
    // Time a short run of each stage's hash and scale it to the stage's rounds.
    auto time = [&](const EVP_MD* md, uint32_t rounds) {
      // Runs at most 20000 rounds and scales the time: 20000 rounds in 0.05 s with ITER 10,000,000
      // estimates 25 s. It uses SALT for both hashes, since only the timing matters.
      const uint32_t sample = std::min(rounds, kCalibrationRounds);
      std::string ignored;
      const auto start = std::chrono::steady_clock::now();
      Pbkdf2(password, keybag.salt, sample, md, ignored);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      return took * (static_cast<double>(rounds) / sample);
    };
    estimate = time(EVP_sha1(), keybag.iterations);
    if (twoStages) estimate += time(EVP_sha256(), keybag.passcodeIterations);
    progress(0);
  }
  std::string key;
  {
    // The ticker lives in this block, so its destructor joins the thread before progress(100) and
    // the callback sees 100 last.
    CProgressTicker ticker(progress, estimate);
    std::string secret = password;
    if (twoStages) {
      Pbkdf2(password, keybag.passcodeSalt, keybag.passcodeIterations, EVP_sha256(), secret);
    }
    // When both stages exist, the SHA-256 output feeds the SHA-1 stage instead of the password,
    // and that intermediate secret is wiped afterwards.
    Pbkdf2(secret, keybag.salt, keybag.iterations, EVP_sha1(), key);
    OPENSSL_cleanse(secret.data(), secret.size());
  }
  if (progress) progress(100);
  return key;
}

// RFC 3394 output is 8 bytes shorter than its input, so `out` sized to the input always fits: a
// 40-byte wrap yields a 32-byte key. Inputs under 24 bytes or not a multiple of 8 are refused
// before OpenSSL is called.
bool UnwrapKey(std::string_view kek, std::string_view wrapped, std::string& key) {
  key.clear();
  if (kek.size() != kAesKeySize || wrapped.size() < 24 || wrapped.size() % 8 != 0) return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  // OpenSSL will not initialise a wrap-mode cipher on a context without this flag.
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  std::string out(wrapped.size(), '\0');
  int length = 0;
  int tail = 0;
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr,
                         reinterpret_cast<const unsigned char*>(kek.data()), nullptr) != 1 ||
      EVP_DecryptUpdate(ctx.get(), outBytes, &length,
                        reinterpret_cast<const unsigned char*>(wrapped.data()),
                        static_cast<int>(wrapped.size())) != 1 ||
      length <= 0 || EVP_DecryptFinal_ex(ctx.get(), outBytes + length, &tail) != 1) {
    // Partial output is wiped on any failing step, and `key` stays empty from the clear above.
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  out.resize(static_cast<size_t>(length + tail));
  key = std::move(out);
  return true;
}

int UnlockClassKeys(const Keybag& keybag, const std::string& passcodeKey,
                    std::map<uint32_t, std::string>& classKeys) {
  classKeys.clear();
  // Keys without the passcode bit are skipped, and a key that fails to unwrap is dropped silently.
  // A repeated protection class overwrites the earlier key, so the returned count is of distinct
  // classes.
  for (const KeybagClassKey& classKey : keybag.classKeys) {
    // Keys wrapped only with the device's own key cannot be opened away from the phone.
    if (!(classKey.wrap & kWrapPasscode)) continue;
    std::string key;
    if (UnwrapKey(passcodeKey, classKey.wrappedKey, key)) {
      classKeys[classKey.protectionClass] = std::move(key);
    }
  }
  return static_cast<int>(classKeys.size());
}

}  // namespace tarsen
