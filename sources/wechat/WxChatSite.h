// What the WeChat conversation export hands the chat web site: the title of a conversation, and
// for each message its sender, bubble kind, media file and where a recovered one was found.
#pragma once

#include <string>

#include "core/BaseItem.h"
#include "report/ExportWriter.h"
#include "sources/wechat/WxItems.h"

namespace tarsen {

// The remark when there is one and it is not the WeChat ID, else the nickname (else the user
// name), cleaned as a file name; "[nickname]" follows when the nickname is neither the title nor
// the user name (and something of it survives the cleaning). Not yet cut to the site's 64
// characters (ChatTitle does that).
std::string WxConversationTitle(const DBITEM_WxFriend& contact);

// "remark[nickname]" when the contact has a remark, else the nickname.
std::string WxSenderName(const DBITEM_WxFriend& sender);

// Where a message was read or found: its database file, and for a recovered one the page and
// offset or log frame, the full-text index, or the session data file.
std::string WxMessageFoundIn(const DBITEM_WxChat& message);

// The message's media file; a voice note already converted points at its WAV.
std::string WxMessageMedia(const DBITEM_WxChat& message);

// Prepares the chat web site of a WeChat conversation export (the conversations of `selection`)
// and installs it into `writer`, which writes it when saved.
void InstallWeChatChatSite(CExportWriter& writer, const ItemList& selection, bool deletedOnly);

}  // namespace tarsen
