#include "pipeline/Lang.h"

#if TARSEN_HAVE_SHELL
#include "app/shell/Config.h"
#endif

namespace tarsen {

LangLookup ProgramLangLookup() {
#if TARSEN_HAVE_SHELL
  return [](const std::string& key) { return GetLangText(key); };
#else
  return [](const std::string&) { return std::string(); };
#endif
}

}  // namespace tarsen
