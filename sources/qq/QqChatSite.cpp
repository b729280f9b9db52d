// The QQ side of the chat web site: a message whose picture, voice note or video the backup holds
// is a media bubble with the file copied beside the page; every other message is a text bubble of
// its rendered text (links of shared items included) as safe HTML.
#include "sources/qq/QqChatSite.h"

#include <memory>

#include "core/Provenance.h"
#include "report/ChatSite.h"
#include "report/SafeNames.h"
#include "sources/qq/QqLocalUser.h"
#include "sources/qq/QqText.h"

namespace tarsen {
namespace {

ChatMessage Describe(const BaseItem& record) {
  const auto& message = static_cast<const DBITEM_QqChat&>(record);
  const auto* conversation = static_cast<const DBITEM_QqFriend*>(message.m_owner);
  ChatMessage out;
  out.time = message.m_time;
  if (const auto* sender = static_cast<const DBITEM_QqFriend*>(message.m_sender)) {
    out.senderName = sender->m_name;
    out.senderAvatar = sender->m_avatarUrl;
    out.fromOwner = conversation && sender == conversation->m_account;
  } else {
    out.senderName = !message.m_nickName.empty() ? message.m_nickName : message.m_senderUin;
  }
  out.foundIn = QqMessageFoundIn(message);
  if (!message.m_mediaPath.empty()) {
    constexpr int kVoice = 3, kVideo = 181;
    // Voice notes are kept in the app's own encoding, which browsers do not play: a file to save.
    out.kind = message.m_type == kVideo   ? ChatMessageKind::kVideo
               : message.m_type == kVoice ? ChatMessageKind::kFile
                                          : ChatMessageKind::kPicture;
    out.media = message.m_mediaPath;
    out.mediaName = message.m_mediaName;
    return out;
  }
  // A picture the backup does not hold is not pointed at: the text says what it was.
  out.html = RenderQQMessageText(message.m_content);
  return out;
}

}  // namespace

std::string QqConversationTitle(const DBITEM_QqFriend& partner) {
  const std::string name = SanitizeFileName(partner.m_name);
  if (partner.m_name.empty() || (name == "_" && partner.m_name.find('_') == std::string::npos)) {
    return SanitizeFileName(partner.m_uin);
  }
  return name;
}

std::string QqMessageFoundIn(const DBITEM_QqChat& message) {
  const std::string file = message.m_docId != 0 ? "FTSMsg.db (full-text index)" : "QQ.db";
  const std::string origin = FormatCarveOrigin(message.m_origin);
  return origin.empty() ? file : file + ": " + origin;
}

void InstallQqChatSite(CExportWriter& writer, const ItemList& selection, bool deletedOnly) {
  ChatSiteApp app;
  app.kind = &QqRecordKind();
  app.describe = Describe;
  std::vector<ChatConversation> conversations;
  for (BaseItem* item : selection) {
    const auto* partner = dynamic_cast<const DBITEM_QqFriend*>(item);
    if (!partner || dynamic_cast<const CQqLocalUser*>(item)) continue;
    ChatConversation entry;
    entry.record = partner;
    entry.title = QqConversationTitle(*partner);
    entry.avatar = partner->m_avatarUrl;
    entry.group = partner->m_kind == kQqGroup;
    if (app.ownerName.empty() && partner->m_account) app.ownerName = partner->m_account->m_name;
    conversations.push_back(std::move(entry));
  }
  auto site = std::make_shared<CChatSite>(writer, std::move(app), deletedOnly);
  for (ChatConversation& conversation : conversations) {
    site->AddConversationEntry(std::move(conversation));
  }
  CChatSite::Install(writer, site);
}

}  // namespace tarsen
