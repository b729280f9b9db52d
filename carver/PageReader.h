// The one way the carver touches file bytes: a reader limited to one page (or the file header)
// that throws when a fixed-width read would leave its range. Varint reads do not throw, because
// running into the page end is an ordinary outcome of testing a candidate position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

namespace tarsen {

class CarveRangeError : public std::out_of_range {
 public:
  CarveRangeError() : std::out_of_range("read leaves the page") {}
};

class CPageReader {
 public:
  // Reads are allowed at file offsets [begin, end), clipped to the file.
  CPageReader(std::span<const uint8_t> file, size_t begin, size_t end)
      : m_file(file),
        m_begin(begin < file.size() ? begin : file.size()),
        m_end(end < file.size() ? end : file.size()) {}

  size_t Begin() const { return m_begin; }
  size_t End() const { return m_end; }
  bool Contains(size_t offset, size_t length) const {
    return offset >= m_begin && offset <= m_end && length <= m_end - offset;
  }

  uint8_t Byte(size_t offset) const {
    if (!Contains(offset, 1)) throw CarveRangeError();
    return m_file[offset];
  }

  // Big-endian unsigned value of 1 to 8 bytes.
  uint64_t BigEndian(size_t offset, size_t width) const {
    if (width == 0 || width > 8 || !Contains(offset, width)) throw CarveRangeError();
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | m_file[offset + i];
    return value;
  }

  std::span<const uint8_t> Bytes(size_t offset, size_t length) const {
    if (!Contains(offset, length)) throw CarveRangeError();
    return m_file.subspan(offset, length);
  }

  // First position in [from, to) holding `value`, or `to`.
  size_t Find(size_t from, size_t to, uint8_t value) const {
    if (from >= to) return to;
    std::span<const uint8_t> bytes = Bytes(from, to - from);
    const void* hit = std::memchr(bytes.data(), value, bytes.size());
    return hit ? from + static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes.data()) : to;
  }

  // SQLite varint at `offset`: returns its length (1 to 9) and sets `value`, or returns 0 when the
  // varint would run past the range.
  int Varint(size_t offset, uint64_t& value) const {
    if (offset < m_begin) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
      if (offset + i >= m_end) return 0;
      uint8_t b = m_file[offset + i];
      v = (v << 7) | (b & 0x7f);
      if (!(b & 0x80)) {
        value = v;
        return i + 1;
      }
    }
    if (offset + 8 >= m_end) return 0;
    value = (v << 8) | m_file[offset + 8];
    return 9;
  }

  // The varint of at most 3 bytes that ends right before `end`: starts 3, 2, then 1 bytes before
  // it are tried and the first whose varint ends exactly there wins. Returns its start, or 0 with
  // `found` false.
  size_t VarintEndingAt(size_t end, uint64_t& value, bool& found) const {
    found = false;
    for (size_t back = 3; back >= 1; --back) {
      if (end < back || end - back < m_begin) continue;
      uint64_t v = 0;
      if (static_cast<size_t>(Varint(end - back, v)) == back) {
        value = v;
        found = true;
        return end - back;
      }
    }
    return 0;
  }

 private:
  std::span<const uint8_t> m_file;
  size_t m_begin;
  size_t m_end;
};

}  // namespace tarsen
