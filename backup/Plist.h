// Property lists as device backups and app containers store them: the binary "bplist00" form and
// the XML form, read into one value tree. Reading only; hostile input raises Plist::Error and never
// reads outside the buffer, follows a reference cycle or allocates beyond the input's own size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarsen {

namespace Plist {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A UTF-16 string in a binary list that is not valid UTF-16 ("Conversion failed"). It derives from
// Error so that a caller catching Error for "no usable metadata" also catches this one.
class ConversionError : public Error {
 public:
  using Error::Error;
};

struct Date {
  int64_t unixSeconds = 0;  // UTC
  bool operator==(const Date&) const = default;
};

}  // namespace Plist

class PlistValue {
 public:
  enum class Kind { Dictionary, Array, String, Integer, Real, Boolean, Data, Date };

  using Dictionary = std::map<std::string, PlistValue>;
  using Array = std::vector<PlistValue>;
  using Data = std::vector<uint8_t>;

  PlistValue() : m_value(std::string()) {}
  PlistValue(Dictionary v) : m_value(std::move(v)) {}
  PlistValue(Array v) : m_value(std::move(v)) {}
  PlistValue(std::string v) : m_value(std::move(v)) {}
  PlistValue(int64_t v) : m_value(v) {}
  PlistValue(double v) : m_value(v) {}
  PlistValue(bool v) : m_value(v) {}
  PlistValue(Data v) : m_value(std::move(v)) {}
  PlistValue(Plist::Date v) : m_value(v) {}

  Kind GetKind() const { return static_cast<Kind>(m_value.index()); }
  bool Is(Kind kind) const { return GetKind() == kind; }

  // Each returns null when the value is of another kind; callers skip such entries.
  const Dictionary* AsDictionary() const { return std::get_if<Dictionary>(&m_value); }
  const Array* AsArray() const { return std::get_if<Array>(&m_value); }
  const std::string* AsString() const { return std::get_if<std::string>(&m_value); }
  const int64_t* AsInteger() const { return std::get_if<int64_t>(&m_value); }
  const double* AsReal() const { return std::get_if<double>(&m_value); }
  const bool* AsBoolean() const { return std::get_if<bool>(&m_value); }
  const Data* AsData() const { return std::get_if<Data>(&m_value); }
  const Plist::Date* AsDate() const { return std::get_if<Plist::Date>(&m_value); }

  // Dictionary member by key; null when this is no dictionary or the key is absent.
  const PlistValue* Find(std::string_view key) const;

 private:
  // The order of the alternatives matches Kind.
  std::variant<Dictionary, Array, std::string, int64_t, double, bool, Data, Plist::Date> m_value;
};

// Root value of a binary or XML property list. Throws Plist::Error (or Plist::ConversionError).
PlistValue ParsePropertyList(const uint8_t* bytes, size_t length);

// How a binary list's archive UIDs (marker 0x8N, N + 1 big-endian bytes) are read: as short texts,
// which is what the readers of settings and metadata have always seen, or as the Integer they
// hold, for readers that must follow an archive reference to its object.
enum class PlistUids { kAsText, kAsIntegers };
PlistValue ParsePropertyList(const uint8_t* bytes, size_t length, PlistUids uids);
inline PlistValue ParsePropertyList(std::string_view bytes) {
  return ParsePropertyList(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Reads from the stream's current position to its end and parses that. An empty remainder raises
// "Can't read zero length data".
PlistValue ParsePropertyListFile(std::istream& in);

// The "$objects" array of a keyed archive, or null when the root is not a dictionary or has none.
// Entries are addressed by position; archive references (UIDs) are never followed.
const PlistValue::Array* ArchiveObjects(const PlistValue& root);

}  // namespace tarsen
