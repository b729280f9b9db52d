// The kernel copies between the two files (copy_file_range) where the file systems allow it, which
// keeps a large export as fast as `cp`; elsewhere a fixed buffer is used. Chunks are a few MiB so
// that progress moves and a stop request is heard while a large video is copied.
#include "sources/media/MediaCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "report/SafeNames.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunkBytes = 8u << 20;
constexpr size_t kBufferBytes = 1u << 20;
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxExtensionBytes = 16;

std::string SystemReason(int error) { return std::strerror(error); }

std::string CutAtCodePoint(std::string text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

class CFd {
 public:
  explicit CFd(int fd) : m_fd(fd) {}
  ~CFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  int Get() const { return m_fd; }
  // Closes now and reports the error close gives (a network file system may only report a full
  // disk here).
  int Close() {
    const int result = ::close(m_fd);
    m_fd = -1;
    return result;
  }

 private:
  int m_fd;
};

}  // namespace

std::string SafeMediaName(std::string_view name, std::string_view extension) {
  std::string stem(name);
  std::string ext(extension);
  if (ext.empty()) {
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0 && stem.size() - dot <= kMaxExtensionBytes + 1 &&
        stem.find_first_of("/\\", dot) == std::string::npos) {
      ext = stem.substr(dot);
      stem.resize(dot);
    }
  }
  ext = SanitizeFileName(ext);
  if (ext == "_") ext.clear();
  std::string cleanStem = SanitizeFileName(stem);
  cleanStem = CutAtCodePoint(std::move(cleanStem), kMaxNameBytes - ext.size());
  if (cleanStem.empty()) cleanStem = "_";
  return cleanStem + ext;
}

CMediaCopier::CMediaCopier(std::function<void(uint64_t)> progress,
                           std::function<bool()> stopRequested)
    : m_progress(std::move(progress)), m_stopRequested(std::move(stopRequested)) {}

CopyStatus CMediaCopier::Copy(const fs::path& source, const fs::path& target, std::string& error) {
  error.clear();
  CFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) {
    error = "cannot read " + source.string() + ": " + SystemReason(errno);
    return CopyStatus::kFailed;
  }
  struct stat info {};
  if (::fstat(in.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "cannot read " + source.string() + ": not a regular file";
    return CopyStatus::kFailed;
  }
  CFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.Get() < 0) {
    if (errno == EEXIST) {
      ++m_skipped;
      return CopyStatus::kTargetExists;
    }
    error = "cannot create " + target.string() + ": " + SystemReason(errno);
    return CopyStatus::kFailed;
  }
  CopyStatus status = Stream(in.Get(), out.Get(), source, target, error);
  if (status == CopyStatus::kCopied && out.Close() != 0) {
    error = "cannot write " + target.string() + ": " + SystemReason(errno);
    status = CopyStatus::kFailed;
  }
  if (status != CopyStatus::kCopied) {
    // A half-written copy would pass for the whole file in the export folder.
    std::error_code ignored;
    fs::remove(target, ignored);
    return status;
  }
  ++m_copied;
  return status;
}

CopyStatus CMediaCopier::Stream(int in, int out, const fs::path& source, const fs::path& target,
                                std::string& error) {
  bool kernelCopy = true;
  std::vector<char> buffer;
  for (;;) {
    if (m_stopRequested && m_stopRequested()) return CopyStatus::kStopped;
    ssize_t done = 0;
    if (kernelCopy) {
      done = ::copy_file_range(in, nullptr, out, nullptr, kChunkBytes, 0);
      if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                       errno == EOPNOTSUPP || errno == EPERM)) {
        // Not every pair of file systems supports it; the buffered copy continues from the
        // same file positions.
        kernelCopy = false;
        continue;
      }
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) {
        const int reason = errno;
        error = (reason == ENOSPC || reason == EDQUOT
                     ? "cannot write " + target.string()
                     : "cannot copy " + source.string() + " to " + target.string()) +
                ": " + SystemReason(reason);
        return CopyStatus::kFailed;
      }
    } else {
      if (buffer.empty()) buffer.resize(kBufferBytes);
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = "cannot read " + source.string() + ": " + SystemReason(errno);
        return CopyStatus::kFailed;
      }
      ssize_t written = 0;
      while (written < got) {
        const ssize_t step = ::write(out, buffer.data() + written, got - written);
        if (step < 0 && errno == EINTR) continue;
        if (step < 0) {
          error = "cannot write " + target.string() + ": " + SystemReason(errno);
          return CopyStatus::kFailed;
        }
        written += step;
      }
      done = got;
    }
    if (done == 0) return CopyStatus::kCopied;
    m_bytes += static_cast<uint64_t>(done);
    if (m_progress) m_progress(static_cast<uint64_t>(done));
  }
}

}  // namespace tarsen
