// File mapping: the database and its log are mapped read-only, never read into memory, so a run
// over a file of several hundred MiB costs no more memory than the pages the system keeps; a
// missing, empty or unreadable file becomes the carver's status.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "carver/SchemaCarver.h"
#include "carver/SqliteCarver.h"
#include "core/SafeOpen.h"

namespace tarsen {
namespace {

// Maps a file read-only for the life of the object.
class CMappedFile {
 public:
  ~CMappedFile() {
    if (m_data) munmap(m_data, m_size);
    if (m_fd >= 0) close(m_fd);
  }

  int Open(const std::filesystem::path& path) {
    // A link, FIFO or device in place of the file is refused, not followed or waited on.
    std::string why;
    m_fd = OpenStoredFile({}, path, why);
    if (m_fd < 0) return errno == ENOENT ? kCarveFileMissing : kCarveOpenFailed;
    struct stat info {};
    if (fstat(m_fd, &info) != 0 || info.st_size == 0) return kCarveFileMissing;
    m_size = static_cast<size_t>(info.st_size);
    void* data = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (data == MAP_FAILED) return kCarveNoMemory;
    m_data = data;
    return kCarveOk;
  }

  void Advise(int advice) const { madvise(m_data, m_size, advice); }
  std::span<const uint8_t> Bytes() const { return {static_cast<const uint8_t*>(m_data), m_size}; }

 private:
  int m_fd = -1;
  void* m_data = nullptr;
  size_t m_size = 0;
};

// A database and its write-ahead log, both mapped, for a run that carves the two together.
struct MappedPair {
  CMappedFile db, log;
  std::span<const uint8_t> image;   // empty when the database is missing or empty
  std::span<const uint8_t> frames;  // empty when the log is missing or empty

  // `walPath` empty takes "<db>-wal". A log that is missing or empty holds nothing; one that
  // cannot be read would lose rows and fails the run. Until the first checkpoint a database can
  // be all log and no (or an empty) file.
  int Open(const std::filesystem::path& dbPath, const std::filesystem::path& walPath,
           const CarveRequest& request) {
    std::filesystem::path logPath = walPath;
    if (logPath.empty()) {
      logPath = dbPath;
      logPath += "-wal";
    }
    const int logStatus = log.Open(logPath);
    if (logStatus != kCarveOk && logStatus != kCarveFileMissing) return logStatus;
    const bool haveLog = logStatus == kCarveOk;
    int status = db.Open(dbPath);
    if (status == kCarveOk && request.m_baseOffset >= db.Bytes().size()) status = kCarveFileMissing;
    if (status != kCarveOk && (status != kCarveFileMissing || !haveLog)) return status;
    if (status == kCarveOk) {
      db.Advise(request.m_pages.empty() ? MADV_SEQUENTIAL : MADV_RANDOM);
      image = db.Bytes();
    }
    if (haveLog) {
      log.Advise(MADV_SEQUENTIAL);
      frames = log.Bytes();
    }
    return kCarveOk;
  }
};

}  // namespace

int CarveFile(const std::filesystem::path& path, const CarveRequest& request,
              const CarveSink& sink) {
  try {
    CMappedFile file;
    int status = file.Open(path);
    if (status != kCarveOk) return status;
    if (request.m_baseOffset >= file.Bytes().size()) return kCarveFileMissing;
    file.Advise(request.m_pages.empty() ? MADV_SEQUENTIAL : MADV_RANDOM);
    return CarveBytes(file.Bytes(), request, sink);
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

int CarveWalFile(const std::filesystem::path& walPath, const CarveRequest& request,
                 const CarveSink& sink) {
  try {
    CMappedFile file;
    int status = file.Open(walPath);
    if (status != kCarveOk) return status;
    if (request.m_baseOffset >= file.Bytes().size()) return kCarveFileMissing;
    file.Advise(MADV_SEQUENTIAL);
    return CarveWalBytes(file.Bytes(), request, sink);
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

int CarveFileWithLog(const std::filesystem::path& dbPath, const std::filesystem::path& walPath,
                     const CarveRequest& request, const CarveSink& sink) {
  try {
    MappedPair files;
    const int status = files.Open(dbPath, walPath, request);
    if (status != kCarveOk) return status;
    return CarveBytesWithLog(files.image, files.frames, request, sink);
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

int CarveTablesFile(const std::filesystem::path& path, const TableCarveRequest& request,
                    const TableRowSink& sink, std::string& message) {
  try {
    CMappedFile file;
    int status = file.Open(path);
    if (status != kCarveOk) return status;
    if (request.m_request.m_baseOffset >= file.Bytes().size()) return kCarveFileMissing;
    return CarveTablesBytes(file.Bytes(), request, sink, message);
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

int CarveTablesFileWithLog(const std::filesystem::path& dbPath,
                           const std::filesystem::path& walPath, const TableCarveRequest& request,
                           const TableRowSink& sink, std::string& message) {
  try {
    MappedPair files;
    const int status = files.Open(dbPath, walPath, request.m_request);
    if (status != kCarveOk) return status;
    return CarveTablesBytesWithLog(files.image, files.frames, request, sink, message);
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

}  // namespace tarsen
