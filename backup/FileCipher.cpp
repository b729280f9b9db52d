// Streamed AES-256-CBC decryption through OpenSSL's EVP interface with its own padding handling
// switched off: the tail rule depends on what the manifest recorded, so the last block is held
// back until the end of the input is known.
#include "backup/FileCipher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "backup/Keybag.h"
#include "core/SafeOpen.h"

namespace tarsen {
namespace {

// AES works on 16-byte blocks; a ciphertext tail shorter than this is dropped.
constexpr size_t kBlockSize = 16;
// Each read takes up to 1 MiB, so memory use stays fixed whatever the file size.
constexpr size_t kPieceSize = size_t{1} << 20;
// Used by the database tail rule: a whole padding block is dropped only when what remains is a
// multiple of this.
constexpr size_t kSmallestPage = 512;

// Owns one descriptor and closes it when destroyed, unless Release has handed it over first.
class CFd {
 public:
  explicit CFd(int fd) : m_fd(fd) {}
  ~CFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  int Get() const { return m_fd; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

// Stops early only at end of file, so `got` < `size` with a true result means the input is
// exhausted. EINTR is retried, and other read errors return false with errno set.
bool ReadFull(int fd, unsigned char* buffer, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

// A write that returns 0 counts as failure, so a device that accepts nothing cannot make this loop
// forever.
bool WriteFull(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Length of a valid PKCS#7 tail of `last` (one block), or 0.
size_t PaddingOf(const unsigned char* last) {
  // For example, a block ending in 03 03 03 gives 3, while one ending in 02 03 gives 0.
  const unsigned char n = last[kBlockSize - 1];
  if (n == 0 || n > kBlockSize) return 0;
  for (size_t i = kBlockSize - n; i < kBlockSize; ++i) {
    if (last[i] != n) return 0;
  }
  return n;
}

}  // namespace

int DecryptFileContents(std::string_view key, const std::filesystem::path& in,
                        const std::filesystem::path& out, int64_t plainSize, std::string& error) {
  if (key.size() != kAesKeySize) {
    error = "wrong key size";
    return 0;
  }
  std::string refusal;
  CFd source(OpenStoredFile({}, in, refusal));
  if (source.Get() < 0) {
    error = refusal;
    return 0;
  }
  // O_EXCL makes an existing `out` an error rather than overwriting it.
  CFd target(::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (target.Get() < 0) {
    error = out.string() + ": " + std::strerror(errno);
    return 0;
  }
  // Closes and unlinks the half-written output, so a failure leaves nothing at `out`.
  auto fail = [&](const std::string& why) {
    error = why;
    ::close(target.Release());
    ::unlink(out.c_str());
    return 0;
  };

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  const unsigned char iv[kBlockSize] = {};
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), iv) != 1) {
    return fail("cannot set up the cipher");
  }
  // EVP must not check or strip padding, because the tail rule below depends on `plainSize`.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);

  std::vector<unsigned char> cipher(kPieceSize);
  std::vector<unsigned char> plain(kPieceSize + kBlockSize);
  unsigned char held[kBlockSize];  // the last plain block seen, written once more input follows
  bool holding = false;
  uint64_t written = 0;
  uint64_t decrypted = 0;  // plain bytes before the held block
  const bool cut = plainSize >= 0;
  // Clamps output to the recorded size. With `plainSize` 100, `written` 96 and a 16-byte block,
  // `room` is 4 and only 4 bytes are written.
  auto emit = [&](const unsigned char* data, size_t size) {
    if (cut) {
      const uint64_t limit = static_cast<uint64_t>(plainSize);
      const uint64_t room = limit - std::min(written, limit);
      size = static_cast<size_t>(std::min<uint64_t>(size, room));
    }
    written += size;
    return WriteFull(target.Get(), data, size);
  };

  for (;;) {
    size_t got = 0;
    if (!ReadFull(source.Get(), cipher.data(), kPieceSize, got)) return fail(std::strerror(errno));
    // A damaged tail shorter than a block cannot be decrypted; the whole blocks before it can.
    const size_t whole = got - got % kBlockSize;
    if (whole > 0) {
      int length = 0;
      if (EVP_DecryptUpdate(ctx.get(), plain.data(), &length, cipher.data(),
                            static_cast<int>(whole)) != 1 ||
          static_cast<size_t>(length) != whole) {
        return fail("decryption failed");
      }
      // The previously held block goes out first, then every block of this piece but the last. The
      // last block becomes the new held block.
      if (holding && !emit(held, kBlockSize)) return fail(std::strerror(errno));
      if (!emit(plain.data(), whole - kBlockSize)) return fail(std::strerror(errno));
      // For two 32-byte pieces, `decrypted` goes 16 then 48. It always excludes the block still
      // held.
      decrypted += whole - (holding ? 0 : kBlockSize);
      std::memcpy(held, plain.data() + whole - kBlockSize, kBlockSize);
      holding = true;
    }
    // A full piece may not be the end, so another read follows. When that read returns 0 bytes,
    // `whole` is 0 and the loop ends.
    if (got < kPieceSize) break;
  }

  if (holding) {
    size_t keep = kBlockSize;
    const size_t padding = PaddingOf(held);
    // When the recorded size ends within the held block, the whole block is passed and emit() cuts
    // it. A recorded size beyond the data falls through to the padding rules.
    if (cut && static_cast<uint64_t>(plainSize) <= decrypted + kBlockSize) {
      keep = kBlockSize;  // emit() stops at the recorded size
    } else if (plainSize == kPlainSizeDatabase) {
      // For example, with `decrypted` 4096 and a held block of sixteen 0x10 bytes, that block is
      // dropped. Any other tail is kept whole.
      if (padding == kBlockSize && decrypted % kSmallestPage == 0) keep = 0;
    } else {
      // An invalid tail gives padding 0, so the whole block is kept.
      keep = kBlockSize - padding;
    }
    if (!emit(held, keep)) return fail(std::strerror(errno));
  }
  // Close is checked because a delayed write error can surface only there.
  if (::close(target.Release()) != 0) return fail(std::strerror(errno));
  return 1;
}

}  // namespace tarsen
