// The loader the category table calls for notes (8): notes.sqlite and NoteStore.sqlite, each when
// the backup holds it, into one note list. The attachments category (14) lists the notes' files
// from the same load.
#pragma once

#include "core/CategorySource.h"

namespace tarsen {

int LoadNotesCategory(CCategoryHolder& holder);

}  // namespace tarsen
