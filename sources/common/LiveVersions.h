// Sorts carved rows against the live rows of a table by the table's stable key (a message GUID, a
// call's unique id, a stanza id). The carver meets live rows too: a carved row under a live key
// with the live content is that row's own copy (its cell, or the slack an in-place rewrite left);
// with other content it is the record as it read before an UPDATE; under no live key, a deletion.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarsen {

enum class CarvedVersion {
  kNoLiveRow,       // no live row has the key: deleted
  kLiveCopy,        // a live row has the key and this content: drop it
  kEarlierVersion,  // live rows have the key, none with this content
};

// A hash of the fields that make up a record's content, in order. Each field is length-prefixed
// so that ("ab", "c") and ("a", "bc") differ.
inline uint64_t ContentHash(std::initializer_list<std::string_view> fields) {
  std::string joined;
  for (std::string_view field : fields) {
    joined += std::to_string(field.size());
    joined += ':';
    joined += field;
  }
  return std::hash<std::string>()(joined);
}

class CLiveVersions {
 public:
  // An empty key is no key: rows without one are never matched.
  void Add(std::string_view key, uint64_t content) {
    if (!key.empty()) m_live.emplace(std::string(key), content);
  }
  CarvedVersion Classify(std::string_view key, uint64_t content) const {
    if (key.empty()) return CarvedVersion::kNoLiveRow;
    auto [first, last] = m_live.equal_range(std::string(key));
    if (first == last) return CarvedVersion::kNoLiveRow;
    for (auto it = first; it != last; ++it)
      if (it->second == content) return CarvedVersion::kLiveCopy;
    return CarvedVersion::kEarlierVersion;
  }
  bool Empty() const { return m_live.empty(); }
  void Clear() { std::unordered_multimap<std::string, uint64_t>().swap(m_live); }

 private:
  // A key may repeat (an app that re-uses ids across chats); any live row with it counts.
  std::unordered_multimap<std::string, uint64_t> m_live;
};

}  // namespace tarsen
