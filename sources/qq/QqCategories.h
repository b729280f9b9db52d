// The loader the category table calls for QQ and TIM (0).
#pragma once

#include "core/CategorySource.h"

namespace tarsen {

int LoadQQCategory(CCategoryHolder& holder);

}  // namespace tarsen
