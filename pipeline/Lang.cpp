#include "pipeline/Lang.h"

#include "app/shell/Config.h"

namespace tarsen {

LangLookup ProgramLangLookup() {
  return [](const std::string& key) { return GetLangText(key); };
}

}  // namespace tarsen
