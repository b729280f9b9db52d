// The loader the category table calls for WeChat contacts (code 1): finds the backup's WeChat
// accounts, loads them (or shows the accounts loaded within the last hour again) and lists the
// contacts of the account chosen.
#pragma once

#include "core/CategorySource.h"

namespace tarsen {

int LoadWeChatContactsCategory(CCategoryHolder& holder);

}  // namespace tarsen
