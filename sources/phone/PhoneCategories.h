// The loaders the category table calls for call history (3), contacts (4) and messages (5).
// Contacts load first for calls and messages and are shared through the holder.
#pragma once

#include "core/CategorySource.h"

namespace tarsen {

int LoadCallHistoryCategory(CCategoryHolder& holder);
int LoadContactsCategory(CCategoryHolder& holder);
int LoadMessagesCategory(CCategoryHolder& holder);

}  // namespace tarsen
