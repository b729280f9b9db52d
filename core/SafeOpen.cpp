// openat2 resolves the whole path in the kernel with no window between checks; kernels before 5.6
// lack it, and then each component is opened in turn with O_NOFOLLOW.
#include "core/SafeOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace tarsen {
namespace {

namespace fs = std::filesystem;

constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

class CDescriptor {
 public:
  explicit CDescriptor(int fd = -1) : m_fd(fd) {}
  ~CDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CDescriptor(const CDescriptor&) = delete;
  CDescriptor& operator=(const CDescriptor&) = delete;
  int Get() const { return m_fd; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

// The components of `path` below `root`, or empty when `path` does not lie below it.
std::vector<std::string> ComponentsBelow(const fs::path& root, const fs::path& path) {
  std::vector<std::string> parts;
  if (root.empty()) return parts;
  fs::path base = root.lexically_normal();
  // "backup/" names the same folder as "backup" but would compare as one more component.
  if (!base.has_filename() && base.has_parent_path() && base != base.root_path()) {
    base = base.parent_path();
  }
  const fs::path inside = path.lexically_normal().lexically_relative(base);
  if (inside.empty() || inside == ".") return parts;
  for (const fs::path& part : inside) {
    if (part == "..") return {};
    if (part.empty() || part == ".") continue;
    parts.push_back(part.string());
  }
  return parts;
}

int OpenBeneath(int rootFd, const std::vector<std::string>& parts) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
  std::string relative;
  for (const std::string& part : parts) relative += (relative.empty() ? "" : "/") + part;
  open_how how{};
  how.flags = kFileFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
#endif
  // A seccomp filter may answer EPERM for a call it does not know; the walk below needs no openat2.
  CDescriptor dir(::dup(rootFd));
  for (size_t i = 0; i + 1 < parts.size() && dir.Get() >= 0; ++i) {
    dir.Reset(::openat(dir.Get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (dir.Get() < 0) return errno == ENOTDIR ? (errno = ELOOP, -1) : -1;
  return ::openat(dir.Get(), parts.back().c_str(), kFileFlags | O_NOFOLLOW);
}

std::string Refusal(const fs::path& path, const char* reason) {
  return "refused " + path.string() + ": " + reason;
}

}  // namespace

int OpenStoredFile(const fs::path& root, const fs::path& path, std::string& why) {
  const std::vector<std::string> parts = ComponentsBelow(root, path);
  CDescriptor fd;
  if (!parts.empty()) {
    CDescriptor rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.Get() >= 0) fd.Reset(OpenBeneath(rootFd.Get(), parts));
  } else {
    fd.Reset(::open(path.c_str(), kFileFlags | O_NOFOLLOW));
  }
  if (fd.Get() < 0) {
    // O_NOFOLLOW on a link gives ELOOP; O_PATH|O_DIRECTORY|O_NOFOLLOW on a link to a folder gives
    // ENOTDIR, turned into ELOOP above; RESOLVE_NO_SYMLINKS gives ELOOP, RESOLVE_BENEATH EXDEV.
    const int error = errno;
    why = error == ELOOP || error == EXDEV
              ? Refusal(path, "a symbolic link, which a backup never stores")
              : path.string() + ": " + std::strerror(error);
    errno = error == EXDEV ? ELOOP : error;
    return -1;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    const int error = errno;
    why = path.string() + ": " + std::strerror(error);
    errno = error;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    why = Refusal(path, S_ISDIR(info.st_mode) ? "a folder, not a file"
                                              : "not a regular file (a FIFO, socket or device)");
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // Readers expect blocking reads; a regular file never blocks anyway.
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  return fd.Release();
}

int CheckStoredFile(const fs::path& root, const fs::path& path, std::string& why) {
  CDescriptor fd(OpenStoredFile(root, path, why));
  return fd.Get() >= 0 ? 1 : 0;
}

int CopyStoredFile(const fs::path& root, const fs::path& path, const fs::path& target,
                   std::string& why) {
  CDescriptor source(OpenStoredFile(root, path, why));
  if (source.Get() < 0) return 0;
  CDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.Get() < 0) {
    why = target.string() + ": " + std::strerror(errno);
    return -1;
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = ::read(source.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = path.string() + ": " + std::strerror(errno);
      ::unlink(target.c_str());
      return 0;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out.Get(), buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        why = target.string() + ": " + std::strerror(errno);
        ::unlink(target.c_str());
        return -1;
      }
      done += put;
    }
  }
  return 1;
}

}  // namespace tarsen
