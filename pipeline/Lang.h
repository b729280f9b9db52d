// The language lookup the drivers hand to the export writer: the program's language table when
// the shell module is built, else a lookup that knows no text (names then fall back to their keys).
#pragma once

#include "report/ExportWriter.h"

namespace tarsen {

LangLookup ProgramLangLookup();

}  // namespace tarsen
