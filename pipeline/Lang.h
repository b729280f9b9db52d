// The language lookup the drivers hand to the sources and the export writer: the program's language
// table as the configuration loaded it.
#pragma once

#include "core/LangLookup.h"

namespace tarsen {

LangLookup ProgramLangLookup();

}  // namespace tarsen
