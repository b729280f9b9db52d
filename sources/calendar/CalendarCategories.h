// The loaders the category table calls for calendar (6) and reminders (9).
#pragma once

#include "core/CategorySource.h"

namespace tarsen {

int LoadCalendarCategory(CCategoryHolder& holder);
int LoadRemindersCategory(CCategoryHolder& holder);

}  // namespace tarsen
