// minizip over a byte buffer: the stock ioapi only knows FILE*, so both directions get a small set
// of memory callbacks. Reads never go past the buffer; seeks outside it fail.
#include "app/shell/ConfigArchive.h"

#include <unzip.h>
#include <zip.h>

#include <cstring>

namespace tarsen {
namespace {

// One buffer serves reading and writing. MemSeek keeps pos within the bytes, and MemWrite also
// copes with a pos past the end.
struct MemStream {
  std::string bytes;
  uint64_t pos = 0;
  bool writable = false;
};

// Ignores the name and mode and returns `opaque`, the MemStream, so every later callback receives
// that stream.
voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* mem = static_cast<MemStream*>(stream);
  // Returning 0 at or past the end signals end of data.
  if (mem->pos >= mem->bytes.size()) return 0;
  // With 100 bytes, pos 90 and a request for 16384, count is 10.
  uint64_t count = std::min<uint64_t>(size, mem->bytes.size() - mem->pos);
  std::memcpy(buf, mem->bytes.data() + mem->pos, count);
  mem->pos += count;
  return static_cast<uLong>(count);
}

// Overwrites the bytes that overlap the old contents and appends the rest: "abcd" at pos 2,
// written with "XYZ", becomes "abXYZ" with pos 5. A read-only stream refuses with 0.
uLong ZCALLBACK MemWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* mem = static_cast<MemStream*>(stream);
  if (!mem->writable) return 0;
  if (mem->pos > mem->bytes.size()) mem->bytes.resize(mem->pos);
  size_t overlap = std::min<uint64_t>(size, mem->bytes.size() - mem->pos);
  mem->bytes.replace(mem->pos, overlap, static_cast<const char*>(buf), size);
  mem->pos += size;
  return size;
}

ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<MemStream*>(stream)->pos; }

long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* mem = static_cast<MemStream*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = mem->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = mem->bytes.size();
      break;
    default:
      return -1;
  }
  // Tests that base + offset <= size without computing a sum that could overflow. The end itself
  // is allowed. The offset is unsigned, so SEEK_END works only with offset 0.
  if (offset > mem->bytes.size() || base > mem->bytes.size() - offset) return -1;
  mem->pos = base + offset;
  return 0;
}

// Nothing to release, because the MemStream owns the buffer.
int ZCALLBACK MemClose(voidpf, voidpf) { return 0; }
int ZCALLBACK MemError(voidpf, voidpf) { return 0; }

zlib_filefunc64_def MemFunctions(MemStream* mem) {
  zlib_filefunc64_def def{};
  def.zopen64_file = MemOpen;
  def.zread_file = MemRead;
  def.zwrite_file = MemWrite;
  def.ztell64_file = MemTell;
  def.zseek64_file = MemSeek;
  def.zclose_file = MemClose;
  def.zerror_file = MemError;
  def.opaque = mem;
  return def;
}

}  // namespace

// XORs byte pairs: {b0, b1, b2} has b0 XOR-ed with low and b1 with high, and b2 stays unchanged.
void ScrambleConfigArchive(std::string& bytes, uint16_t key) {
  const char low = static_cast<char>(key & 0xFF);
  const char high = static_cast<char>(key >> 8);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    bytes[i] ^= low;
    bytes[i + 1] ^= high;
  }
}

// zip reads through callbacks that point at mem, and the unique_ptr keeps that address fixed for
// the life of the archive.
struct CConfigArchive::State {
  MemStream mem;
  unzFile zip = nullptr;
};

CConfigArchive::CConfigArchive() : m_state(std::make_unique<State>()) {}

CConfigArchive::~CConfigArchive() {
  if (m_state->zip) unzClose(m_state->zip);
}

bool CConfigArchive::Open(std::string zipBytes) {
  // The old handle is closed before the bytes it reads from are replaced.
  if (m_state->zip) {
    unzClose(m_state->zip);
    m_state->zip = nullptr;
  }
  m_state->mem.bytes = std::move(zipBytes);
  m_state->mem.pos = 0;
  zlib_filefunc64_def def = MemFunctions(&m_state->mem);
  // The name only reaches MemOpen, which ignores it.
  m_state->zip = unzOpen2_64("Recovery.dat", &def);
  return m_state->zip != nullptr;
}

bool CConfigArchive::IsOpen() const { return m_state->zip != nullptr; }

bool CConfigArchive::HasEntry(std::string_view name) {
  if (!m_state->zip) return false;
  std::string wanted(name);
  // The 1 requests a case-sensitive match. A match also makes the entry current, which ReadEntry
  // relies on.
  return unzLocateFile(m_state->zip, wanted.c_str(), 1) == UNZ_OK;
}

std::optional<std::string> CConfigArchive::ReadEntry(std::string_view name) {
  if (!HasEntry(name)) return std::nullopt;
  unz_file_info64 info{};
  // The declared size is checked before any bytes are read.
  if (unzGetCurrentFileInfo64(m_state->zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
      info.uncompressed_size > kConfigEntryMaxBytes) {
    return std::nullopt;
  }
  if (unzOpenCurrentFile(m_state->zip) != UNZ_OK) return std::nullopt;
  std::string out;
  out.reserve(static_cast<size_t>(info.uncompressed_size));
  char buffer[16384];
  int got = 0;
  // The stored size is only a hint: stop at the cap even if the stream claims to be smaller.
  while ((got = unzReadCurrentFile(m_state->zip, buffer, sizeof buffer)) > 0) {
    if (out.size() + static_cast<size_t>(got) > kConfigEntryMaxBytes) {
      // -1 marks the entry as refused; the file is still closed before returning.
      got = -1;
      break;
    }
    out.append(buffer, static_cast<size_t>(got));
  }
  // unzCloseCurrentFile checks the CRC once the whole entry has been read.
  int closed = unzCloseCurrentFile(m_state->zip);
  if (got < 0 || closed != UNZ_OK) return std::nullopt;
  return out;
}

std::vector<std::string> CConfigArchive::EntryNames() {
  std::vector<std::string> names;
  if (!m_state->zip) return names;
  // Walking the entries moves the current file, and HasEntry locates the entry again before each
  // read.
  for (int rc = unzGoToFirstFile(m_state->zip); rc == UNZ_OK; rc = unzGoToNextFile(m_state->zip)) {
    char name[1024];
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(m_state->zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      // Stops at the first entry whose info cannot be read and returns the names gathered so far.
      break;
    }
    names.emplace_back(name);
  }
  return names;
}

std::string MakeZipArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
  MemStream mem;
  mem.writable = true;
  zlib_filefunc64_def def = MemFunctions(&mem);
  zipFile zip = zipOpen2_64("Recovery.dat", APPEND_STATUS_CREATE, nullptr, &def);
  if (!zip) return {};
  zip_fileinfo info{};
  info.tmz_date = {0, 0, 0, 1, 0, 2024};  // 2024-01-01 00:00:00
  bool ok = true;
  for (const auto& [name, data] : entries) {
    ok =
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_BEST_COMPRESSION, data.size() >= 0xFFFFFFFFu) == ZIP_OK;
    if (ok) {
      ok = zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
      // The entry is closed even after a failed write, before the loop stops.
      ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
    }
    if (!ok) break;
  }
  // zipClose always runs; bytes are returned only when every step succeeded.
  if (zipClose(zip, nullptr) != ZIP_OK || !ok) return {};
  return std::move(mem.bytes);
}

}  // namespace tarsen
