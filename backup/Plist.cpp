// Property-list reader. The binary layout follows Apple's published CFBinaryPList description
// (marker byte per object, offset table, 32-byte trailer); XML goes through pugixml. The trailer's
// object count and top object are not trusted: the root is object 0 and every bound comes from the
// data.
#include "backup/Plist.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <pugixml.hpp>

#include "core/TextConv.h"

namespace tarsen {

const PlistValue* PlistValue::Find(std::string_view key) const {
  const Dictionary* dict = AsDictionary();
  if (!dict) return nullptr;
  auto it = dict->find(std::string(key));
  return it == dict->end() ? nullptr : &it->second;
}

namespace {

constexpr char kBinaryMagic[] = "bplist00";
constexpr size_t kMagicSize = 8;
constexpr size_t kTrailerSize = 32;
constexpr size_t kTrailerOffsetSize = 6;
constexpr size_t kTrailerRefSize = 7;
constexpr size_t kTrailerTablePosition = 24;
constexpr int64_t kAppleEpochOffset = 978307200;  // 2001-01-01 in Unix seconds
// Deeper nesting than this is no settings file; refusing it keeps the recursion off the stack
// limit.
constexpr int kMaxDepth = 512;

// Binary reader: every byte range goes through Range(), which refuses anything outside the data.
class BinaryReader {
 public:
  BinaryReader(const uint8_t* data, size_t length, PlistUids uids)
      : m_data(data), m_length(length), m_uids(uids) {
    // Each object a list yields costs at least one reference byte, so a well-formed list stays far
    // below this; shared sub-trees referenced again and again (a "billion laughs") do not.
    m_budget = static_cast<uint64_t>(length) * 64 + 65536;
  }

  PlistValue ParseRoot() {
    if (m_length < kMagicSize + kTrailerSize) throw Plist::Error("Out of bounds getRange");
    const uint8_t* trailer = Range(m_length - kTrailerSize, kTrailerSize);
    m_offsetSize = trailer[kTrailerOffsetSize];
    m_refSize = trailer[kTrailerRefSize];
    uint64_t tablePosition = ReadUnsigned(trailer + kTrailerTablePosition, 8);
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8) {
      throw Plist::Error("Plist: invalid offset or reference size");
    }
    size_t tableEnd = m_length - kTrailerSize;
    if (tablePosition > tableEnd) throw Plist::Error("Out of bounds getRange");
    m_tablePosition = static_cast<size_t>(tablePosition);
    m_objectCount = (tableEnd - m_tablePosition) / m_offsetSize;
    m_inProgress.assign(m_objectCount, false);
    return ParseObject(0, 0);
  }

 private:
  const uint8_t* Range(uint64_t offset, uint64_t size) const {
    if (offset > m_length || size > m_length - offset) throw Plist::Error("Out of bounds getRange");
    return m_data + offset;
  }

  static uint64_t ReadUnsigned(const uint8_t* p, size_t size) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
  }

  void Charge(uint64_t cost) {
    if (cost >= m_budget) throw Plist::Error("Plist: object graph too large");
    m_budget -= cost;
  }

  // Offset of object `n`'s marker byte; the table holds 32-bit offsets.
  size_t ObjectOffset(uint64_t n) const {
    if (n >= m_objectCount) throw Plist::Error("Plist: object number beyond the offset table");
    const uint8_t* entry = Range(m_tablePosition + n * m_offsetSize, m_offsetSize);
    uint64_t offset = ReadUnsigned(entry, m_offsetSize) & 0xFFFFFFFFu;
    if (offset >= m_length) throw Plist::Error("Out of bounds getRange");
    return static_cast<size_t>(offset);
  }

  // Count of a string, data, array or dictionary; `content` is set to where its content starts.
  uint64_t ReadCount(size_t markerOffset, uint8_t sizeField, size_t& content) const {
    if (sizeField < 15) {
      content = markerOffset + 1;
      return sizeField;
    }
    uint8_t intMarker = *Range(markerOffset + 1, 1);
    if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3) {
      throw Plist::Error("Plist: invalid extended count");
    }
    size_t width = size_t{1} << (intMarker & 0x0F);
    uint64_t count = ReadUnsigned(Range(markerOffset + 2, width), width);
    content = markerOffset + 2 + width;
    return count;
  }

  uint64_t ReadRef(size_t at) const { return ReadUnsigned(Range(at, m_refSize), m_refSize); }

  PlistValue ParseObject(uint64_t n, int depth) {
    if (depth > kMaxDepth) throw Plist::Error("Plist: nesting too deep");
    size_t offset = ObjectOffset(n);
    if (m_inProgress[n]) throw Plist::Error("Plist: reference cycle");
    Charge(1);
    m_inProgress[n] = true;
    PlistValue value = ParseAt(offset, depth);
    m_inProgress[n] = false;
    return value;
  }

  PlistValue ParseAt(size_t offset, int depth) {
    const uint8_t marker = *Range(offset, 1);
    const uint8_t kind = marker >> 4;
    const uint8_t sizeField = marker & 0x0F;
    size_t content = 0;
    switch (kind) {
      case 0x0:
        if (marker == 0x08) return PlistValue(false);
        if (marker == 0x09) return PlistValue(true);
        if (marker == 0x00) throw Plist::Error("Plist: null byte encountered, unsure how to parse");
        if (marker == 0x0F) throw Plist::Error("Plist: fill byte encountered, unsure how to parse");
        throw Plist::Error("Plist: unknown header " + std::to_string(marker));
      case 0x1: {
        // 16-byte integers carry unsigned 64-bit values in their low half.
        if (sizeField > 4) throw Plist::Error("Plist: integer size not supported");
        size_t width = size_t{1} << sizeField;
        const uint8_t* p = Range(offset + 1, width);
        if (width == 16) p += 8;
        uint64_t raw = ReadUnsigned(p, width > 8 ? 8 : width);
        return PlistValue(static_cast<int64_t>(raw));
      }
      case 0x2: {
        if (sizeField == 2) {
          uint32_t bits = static_cast<uint32_t>(ReadUnsigned(Range(offset + 1, 4), 4));
          float f;
          std::memcpy(&f, &bits, sizeof f);
          return PlistValue(static_cast<double>(f));
        }
        if (sizeField == 3) return PlistValue(ReadDouble(offset + 1));
        throw Plist::Error("Plist: real size not supported");
      }
      case 0x3: {
        double seconds = ReadDouble(offset + 1) + static_cast<double>(kAppleEpochOffset);
        // Casting a NaN or an out-of-range double to an integer is undefined; refuse it instead.
        if (!std::isfinite(seconds) || seconds >= 9.2e18 || seconds <= -9.2e18) {
          throw Plist::Error("Plist: date out of range");
        }
        return PlistValue(Plist::Date{static_cast<int64_t>(seconds)});
      }
      case 0x4: {
        uint64_t count = ReadCount(offset, sizeField, content);
        const uint8_t* p = Range(content, count);
        Charge(count);
        return PlistValue(PlistValue::Data(p, p + count));
      }
      case 0x8:
        if (m_uids == PlistUids::kAsIntegers) {
          if (sizeField > 7) throw Plist::Error("Plist: UID size not supported");
          return PlistValue(static_cast<int64_t>(
              ReadUnsigned(Range(offset + 1, sizeField + 1u), sizeField + 1u)));
        }
        {
          // An archive UID holds N + 1 big-endian bytes (marker 0x8N), with no extended count;
          // read as a short text, the readers that follow references get every byte of it.
          const uint64_t count = sizeField + 1u;
          const uint8_t* p = Range(offset + 1, count);
          Charge(count);
          return PlistValue(std::string(reinterpret_cast<const char*>(p), count));
        }
      case 0x5: {
        uint64_t count = ReadCount(offset, sizeField, content);
        const uint8_t* p = Range(content, count);
        Charge(count);
        return PlistValue(std::string(reinterpret_cast<const char*>(p), count));
      }
      case 0x6: {
        uint64_t units = ReadCount(offset, sizeField, content);
        if (units > m_length / 2) throw Plist::Error("Out of bounds getRange");
        const uint8_t* p = Range(content, units * 2);
        Charge(units * 3);
        return PlistValue(DecodeUtf16Strict(p, static_cast<size_t>(units)));
      }
      case 0xA: {
        uint64_t count = ReadCount(offset, sizeField, content);
        if (count > m_length / m_refSize) throw Plist::Error("Out of bounds getRange");
        Range(content, count * m_refSize);
        Charge(count);
        PlistValue::Array items;
        items.reserve(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) {
          items.push_back(ParseObject(ReadRef(content + i * m_refSize), depth + 1));
        }
        return PlistValue(std::move(items));
      }
      case 0xD: {
        uint64_t count = ReadCount(offset, sizeField, content);
        if (count > m_length / (2 * m_refSize)) throw Plist::Error("Out of bounds getRange");
        Range(content, count * 2 * m_refSize);
        Charge(count);
        PlistValue::Dictionary dict;
        for (uint64_t i = 0; i < count; ++i) {
          PlistValue key = ParseObject(ReadRef(content + i * m_refSize), depth + 1);
          const std::string* keyText = key.AsString();
          if (!keyText) {
            throw Plist::Error("Error parsing dictionary.  Key can't be parsed as a string");
          }
          PlistValue item = ParseObject(ReadRef(content + (count + i) * m_refSize), depth + 1);
          dict.insert_or_assign(*keyText, std::move(item));
        }
        return PlistValue(std::move(dict));
      }
      default:
        throw Plist::Error("This type is not supported");
    }
  }

  double ReadDouble(size_t at) const {
    uint64_t bits = ReadUnsigned(Range(at, 8), 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  // Big-endian UTF-16 to UTF-8; a lone or reversed surrogate and the non-characters U+FFFE and
  // U+FFFF are refused rather than replaced, as the list cannot be trusted after them.
  static std::string DecodeUtf16Strict(const uint8_t* p, size_t units) {
    std::u16string text;
    text.reserve(units);
    for (size_t i = 0; i < units; ++i) {
      char16_t u = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
      if (u == 0xFFFF || u == 0xFFFE) throw Plist::ConversionError("Conversion failed");
      if (u >= 0xDC00 && u <= 0xDFFF) throw Plist::ConversionError("Conversion failed");
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 >= units) throw Plist::ConversionError("Conversion failed");
        char16_t low = static_cast<char16_t>((p[2 * i + 2] << 8) | p[2 * i + 3]);
        if (low < 0xDC00 || low > 0xDFFF) throw Plist::ConversionError("Conversion failed");
        text.push_back(u);
        text.push_back(low);
        ++i;
        continue;
      }
      text.push_back(u);
    }
    return Utf16ToUtf8(text);
  }

  const uint8_t* m_data;
  size_t m_length;
  PlistUids m_uids;
  size_t m_offsetSize = 0;
  size_t m_refSize = 0;
  size_t m_tablePosition = 0;
  uint64_t m_objectCount = 0;
  uint64_t m_budget = 0;
  std::vector<bool> m_inProgress;  // objects on the current path, to refuse reference cycles
};

// Standard Base64; anything outside the alphabet (line breaks, indentation) is skipped and the
// first
// "=" ends the data.
PlistValue::Data DecodeBase64(const char* text) {
  PlistValue::Data out;
  uint32_t accumulator = 0;
  int bits = 0;
  for (const char* c = text; *c && *c != '='; ++c) {
    int v;
    if (*c >= 'A' && *c <= 'Z') {
      v = *c - 'A';
    } else if (*c >= 'a' && *c <= 'z') {
      v = *c - 'a' + 26;
    } else if (*c >= '0' && *c <= '9') {
      v = *c - '0' + 52;
    } else if (*c == '+') {
      v = 62;
    } else if (*c == '/') {
      v = 63;
    } else {
      continue;
    }
    accumulator = (accumulator << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  return out;
}

// "YYYY-MM-DDThh:mm:ssZ" in UTC to Unix seconds, independent of the machine's time zone.
Plist::Date ParseXmlDate(const char* text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2dZ", &year, &month, &day, &hour, &minute, &second);
  struct tm broken {};
  broken.tm_year = year - 1900;
  broken.tm_mon = month - 1;
  broken.tm_mday = day;
  broken.tm_hour = hour;
  broken.tm_min = minute;
  broken.tm_sec = second;
  time_t t = timegm(&broken);
  if (t < -1) throw Plist::Error("Plist::Date::set() date invalid");
  return Plist::Date{static_cast<int64_t>(t)};
}

PlistValue XmlNodeToValue(const pugi::xml_node& node, int depth) {
  if (depth > kMaxDepth) throw Plist::Error("Plist: nesting too deep");
  const std::string name = node.name();
  if (name == "dict") {
    PlistValue::Dictionary dict;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (std::strcmp(child.name(), "key") != 0) {
        throw Plist::Error("Plist: XML dictionary key expected but not found");
      }
      std::string key = child.text().get();
      pugi::xml_node valueNode = child.next_sibling();
      if (!valueNode) {
        throw Plist::Error("Plist: XML dictionary value expected for key " + key + "but not found");
      }
      if (std::strcmp(valueNode.name(), "key") == 0) {
        throw Plist::Error("Plist: XML dictionary value expected for key " + key +
                           "but found another key node");
      }
      dict.insert_or_assign(std::move(key), XmlNodeToValue(valueNode, depth + 1));
      child = valueNode;
    }
    return PlistValue(std::move(dict));
  }
  if (name == "array") {
    PlistValue::Array items;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      items.push_back(XmlNodeToValue(child, depth + 1));
    }
    return PlistValue(std::move(items));
  }
  if (name == "string") return PlistValue(std::string(node.text().get()));
  if (name == "integer") return PlistValue(TextToInt64(node.text().get()));
  if (name == "real") return PlistValue(TextToReal(node.text().get()));
  if (name == "true") return PlistValue(true);
  if (name == "false") return PlistValue(false);
  if (name == "data") return PlistValue(DecodeBase64(node.text().get()));
  if (name == "date") return PlistValue(ParseXmlDate(node.text().get()));
  throw Plist::Error("Plist: XML unknown node type " + name);
}

PlistValue ParseXml(const uint8_t* bytes, size_t length) {
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_buffer(bytes, length);
  if (!result)
    throw Plist::Error(std::string("Plist: XML parsed with error ") + result.description());
  return XmlNodeToValue(doc.child("plist").first_child(), 0);
}

}  // namespace

PlistValue ParsePropertyList(const uint8_t* bytes, size_t length) {
  return ParsePropertyList(bytes, length, PlistUids::kAsText);
}

PlistValue ParsePropertyList(const uint8_t* bytes, size_t length, PlistUids uids) {
  if (!bytes || length == 0) throw Plist::Error("Plist: Empty plist data");
  if (length >= kMagicSize && std::memcmp(bytes, kBinaryMagic, kMagicSize) == 0) {
    return BinaryReader(bytes, length, uids).ParseRoot();
  }
  return ParseXml(bytes, length);
}

PlistValue ParsePropertyListFile(std::istream& in) {
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.empty()) throw Plist::Error("Can't read zero length data");
  return ParsePropertyList(bytes);
}

const PlistValue::Array* ArchiveObjects(const PlistValue& root) {
  const PlistValue* objects = root.Find("$objects");
  return objects ? objects->AsArray() : nullptr;
}

}  // namespace tarsen
