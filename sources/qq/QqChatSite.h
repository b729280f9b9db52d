// What the QQ conversation export hands the chat web site: conversation titles, and per message
// its sender, text and where a recovered one was found.
#pragma once

#include <string>

#include "core/BaseItem.h"
#include "report/ExportWriter.h"
#include "sources/qq/QqItems.h"

namespace tarsen {

// The partner's name cleaned as a file name, or its number when nothing is left of the name.
std::string QqConversationTitle(const DBITEM_QqFriend& partner);

// Where a message was read or found: QQ.db or the full-text index FTSMsg.db, with the page and
// offset or log frame of a carved one.
std::string QqMessageFoundIn(const DBITEM_QqChat& message);

// Prepares the chat web site of a QQ export (the conversations of `selection`) and installs it
// into `writer`, which writes it when saved.
void InstallQqChatSite(CExportWriter& writer, const ItemList& selection, bool deletedOnly);

}  // namespace tarsen
