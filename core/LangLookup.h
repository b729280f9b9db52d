// How the core names things in the user's language: a lookup from a language key to its text,
// handed in by the front-end for each run. Empty text means the language lacks the key.
#pragma once

#include <functional>
#include <string>

namespace tarsen {

using LangLookup = std::function<std::string(const std::string& key)>;

// The text of `key`, or the key itself when the lookup is empty or lacks it.
inline std::string LangTextOr(const LangLookup& lang, const std::string& key) {
  std::string text = lang ? lang(key) : std::string();
  return text.empty() ? key : text;
}

}  // namespace tarsen
