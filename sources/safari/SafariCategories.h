// The loader the category table calls for Safari (7).
#pragma once

#include "core/CategorySource.h"

namespace tarsen {

int LoadSafariCategory(CCategoryHolder& holder);

}  // namespace tarsen
