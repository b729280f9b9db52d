// The WeChat side of the chat web site: titles follow the contact's remark and nickname as the
// app shows them, and a message with its media file present becomes a picture, voice, video or
// file bubble; every other message is its shown text rendered as safe HTML.
#include "sources/wechat/WxChatSite.h"

#include <filesystem>
#include <memory>

#include "report/ChatSite.h"
#include "report/SafeNames.h"
#include "sources/wechat/WxLocalUser.h"
#include "sources/wechat/WxMedia.h"

namespace tarsen {
namespace {

// SanitizeFileName, but empty when nothing of `text` survives the cleaning.
std::string Cleaned(const std::string& text) {
  const std::string clean = SanitizeFileName(text);
  return clean == "_" && text.find('_') == std::string::npos ? std::string() : clean;
}

bool IsWebAddress(const std::string& text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

ChatMessage Describe(const BaseItem& record, const std::string& callLine) {
  const auto& message = static_cast<const DBITEM_WxChat&>(record);
  ChatMessage out;
  out.time = message.m_time != 0 ? message.m_time : message.m_createTime;
  if (const auto* sender = dynamic_cast<const DBITEM_WxFriend*>(message.m_sender)) {
    out.senderName = WxSenderName(*sender);
    out.senderAvatar = sender->m_smallAvatar;
    out.fromOwner = sender->m_category == kWxAccountItself;
  }
  out.foundIn = WxMessageFoundIn(message);
  const std::string media = WxMessageMedia(message);
  if (message.m_mediaState == 2 || IsWebAddress(media)) {
    switch (message.m_mediaKind) {
      case kWxMediaVoice:
        out.kind = ChatMessageKind::kVoice;
        break;
      case kWxMediaVideo:
        out.kind = ChatMessageKind::kVideo;
        break;
      case kWxMediaFile:
        out.kind = ChatMessageKind::kFile;
        break;
      default:
        out.kind = ChatMessageKind::kPicture;
    }
    out.media = media;
    // Stored backup files are named by a hash; the copy is named by the message number and
    // keeps the extension of the file it comes from (a converted voice note: ".wav").
    if (!IsWebAddress(media) && message.m_mesLocalId >= 0 && out.kind != ChatMessageKind::kFile) {
      out.mediaName =
          std::to_string(message.m_mesLocalId) + std::filesystem::path(media).extension().string();
    }
  }
  if (out.kind == ChatMessageKind::kText)
    out.html = RenderMessageText(message.m_shown, true, callLine);
  return out;
}

}  // namespace

std::string WxConversationTitle(const DBITEM_WxFriend& contact) {
  const std::string& nickname = contact.m_name;
  std::string title =
      Cleaned(!contact.m_remark.empty() && contact.m_remark != contact.m_alias ? contact.m_remark
                                                                               : nickname);
  if (title.empty()) title = Cleaned(contact.m_userName);
  // Compared as cleaned, so a nickname that only lost characters to the cleaning is not repeated.
  const std::string cleanNickname = Cleaned(nickname);
  if (!cleanNickname.empty() && nickname != contact.m_userName && cleanNickname != title) {
    title = Cleaned(title + "[" + nickname + "]");
  }
  return title;
}

void InstallWeChatChatSite(CExportWriter& writer, const ItemList& selection, bool deletedOnly) {
  ChatSiteApp app;
  app.kind = &WxChatRecordKind();
  app.describe = [callLine = writer.LangText("WxCallDuration")](const BaseItem& record) {
    return Describe(record, callLine);
  };
  std::vector<ChatConversation> conversations;
  for (BaseItem* item : selection) {
    const auto* conversation = dynamic_cast<const DBITEM_WxConversation*>(item);
    if (!conversation) continue;
    ChatConversation entry;
    entry.record = conversation;
    if (const DBITEM_WxFriend* contact = conversation->m_contact) {
      entry.title = WxConversationTitle(*contact);
      entry.avatar = contact->m_smallAvatar;
      entry.group = contact->m_category == kWxChatRoom;
      if (app.ownerName.empty() && contact->m_account) app.ownerName = contact->m_account->m_name;
    } else {
      entry.title = conversation->m_name;
    }
    conversations.push_back(std::move(entry));
  }
  auto site = std::make_shared<CChatSite>(writer, std::move(app), deletedOnly);
  for (ChatConversation& conversation : conversations) {
    site->AddConversationEntry(std::move(conversation));
  }
  CChatSite::Install(writer, site);
}

}  // namespace tarsen
