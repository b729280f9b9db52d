// The loaders the category table calls for WeChat contacts (code 1) and conversations (code 2):
// find the backup's WeChat accounts, load them (or show the accounts loaded within the last hour
// again) and list the contacts, or the conversations, of the account chosen.
#pragma once

#include "core/CategorySource.h"

namespace tarsen {

int LoadWeChatContactsCategory(CCategoryHolder& holder);
// Code 2: the same accounts; lists the conversations of the account chosen that hold messages.
int LoadWeChatMessagesCategory(CCategoryHolder& holder);

}  // namespace tarsen
