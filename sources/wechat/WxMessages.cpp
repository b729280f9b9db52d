// The messages of a WeChat account: attaching a message to its conversation (sender, key,
// duplicates), linking full-text rows to messages or turning them into deleted messages, and the
// final order. A chat room's incoming message starts with the sender's user name, a colon and a
// line feed (seen in every public exporter of the app's databases); outgoing ones carry no prefix.
#include <algorithm>
#include <cstdio>

#include "sources/wechat/WxLocalUser.h"
#include "sources/wechat/WxMedia.h"

namespace tarsen {
namespace {

constexpr int32_t kTypeMultiTalk = 64;
constexpr size_t kMaxUserNameBytes = 64;

int64_t MessageKey(int32_t mesLocalId, int32_t low) {
  return static_cast<int64_t>(mesLocalId) * (int64_t{1} << 32) + static_cast<int64_t>(low);
}

std::string TextTimeKey(int32_t time, const std::string& text) {
  return std::to_string(time) + text;
}

// A carved row under a live message's number and time whose text differs is that message as it
// read before it was changed (a recalled message's row is rewritten with the notice that replaces
// it). A row partly overwritten is no evidence of what it said.
bool IsEarlierVersion(const DBITEM_WxChat& carved, const DBITEM_WxChat& live) {
  return carved.m_source == WxMessageSource::kCarved && carved.m_deleted && !carved.m_partial &&
         !live.m_deleted && live.m_createTime == carved.m_createTime && !carved.m_shown.empty() &&
         carved.m_shown != live.m_shown;
}

}  // namespace

void CWxLocalUser::SetMessageLabels(const std::string& systemName, const std::string& outOfGroup) {
  m_systemContact.m_name = m_systemContact.m_userName = systemName;
  m_systemContact.m_category = kWxPerson;
  m_outOfGroupLabel = outOfGroup;
}

DBITEM_WxConversation* CWxLocalUser::ConversationOf(DBITEM_WxFriend& contact) {
  if (contact.m_conversation) return contact.m_conversation;
  DBITEM_WxConversation* conversation = m_arena.Make<DBITEM_WxConversation>();
  conversation->m_contact = &contact;
  conversation->m_name = contact.m_name;
  contact.m_conversation = conversation;
  m_conversations.push_back(conversation);
  return conversation;
}

DBITEM_WxFriend* CWxLocalUser::FindByFullTextId(int32_t id) const {
  auto found = m_byFullTextId.find(id);
  return found == m_byFullTextId.end() ? nullptr : found->second;
}

void CWxLocalUser::AddFullTextId(DBITEM_WxFriend& contact, int32_t id, int32_t table) {
  if (contact.m_fullTextUserId < 0) {
    contact.m_fullTextUserId = id;
    contact.m_fullTextTable = table;
  }
  m_byFullTextId.emplace(id, &contact);
}

std::string CWxLocalUser::UnknownFriendName(int32_t id) { return "未知好友_" + std::to_string(id); }

bool CWxLocalUser::IsSenderPrefix(std::string_view text, size_t end) const {
  // A user name has no white space; text that merely holds ":\n" further on is no prefix.
  if (end == 0 || end > kMaxUserNameBytes) return false;
  return text.substr(0, end).find_first_of(" \t\r\n") == std::string_view::npos;
}

void CWxLocalUser::ResolveSender(DBITEM_WxConversation& conversation, DBITEM_WxChat& message) {
  DBITEM_WxFriend& partner = *conversation.m_contact;
  const int32_t category = partner.m_category;
  if (message.m_des == 0) {
    // Sent by the account, whatever kind of conversation it was sent to.
    message.m_sender = this;
    return;
  }
  if (message.m_sender) return;
  if (category == kWxPerson || category == kWxServiceAccount) {
    message.m_sender = &partner;
    return;
  }
  if (category != kWxChatRoom && category != kWxOrphan) {
    message.m_sender = message.m_type == -1 ? static_cast<FriendItem*>(&partner) : &m_systemContact;
    return;
  }
  const size_t end = message.m_shown.find(":\n");
  if (end == std::string::npos || !IsSenderPrefix(message.m_shown, end)) {
    if (category == kWxOrphan) {
      message.m_deleted = 1;
      message.m_sender = &partner;
    } else {
      message.m_sender = message.m_type != -1 ? &m_systemContact : &partner;
    }
    return;
  }
  const std::string userName = message.m_shown.substr(0, end);
  DBITEM_WxFriend* sender = FindContact(userName);
  if (!sender && message.m_type != kTypeMultiTalk) {
    // Someone who left the room (or was never a contact): one record per user name, reused by
    // the later messages of the same sender.
    auto member = std::make_unique<DBITEM_WxFriend>();
    member->m_userName = userName;
    member->m_name = m_outOfGroupLabel + partner.m_name;
    DBITEM_WxFriend* known = nullptr;
    sender = AddContact(std::move(member), kWxPerson, false, &known);
    if (!sender) sender = known;
  }
  message.m_sender = sender ? static_cast<FriendItem*>(sender) : &partner;
  message.m_shown.erase(0, end + 2);
  if (message.m_text.compare(0, end + 2, userName + ":\n") == 0) message.m_text.erase(0, end + 2);
}

DBITEM_WxChat* CWxLocalUser::AddWeChatMessage(DBITEM_WxConversation& conversation,
                                              std::unique_ptr<DBITEM_WxChat> message) {
  if (!message) return nullptr;
  DBITEM_WxChat& m = *message;
  m.m_time = m.m_createTime;
  m.m_shown = !m.m_text.empty() || !m.m_fullText ? m.m_text : m.m_fullText->m_message;
  ResolveSender(conversation, m);

  bool keyed = true;
  int64_t key = 0;
  if (m.m_mesLocalId != -1) {
    key = MessageKey(m.m_mesLocalId, 0);
  } else if (m.m_fullText) {
    m.m_mesLocalId = m.m_fullText->m_mesLocalId;
    key = MessageKey(m.m_fullText->m_mesLocalId, m.m_fullText->m_createTime);
  } else {
    keyed = false;
  }
  const std::string textTime = TextTimeKey(m.m_createTime, m.m_shown);
  if (keyed) {
    auto known = conversation.m_messageIndex.find(key);
    if (known != conversation.m_messageIndex.end()) {
      if (!IsEarlierVersion(m, *known->second)) return nullptr;
      // Kept beside the live message, never in its place; copies of it agree on time and text.
      if (conversation.m_textTimeIndex.contains(textTime)) return nullptr;
      MarkEarlierVersion(m);
      keyed = false;
    }
  } else if (conversation.m_textTimeIndex.contains(textTime)) {
    // A message without a number (a carved row whose number was overwritten, a session file's
    // last message) is the same message when time and text agree; distinct ones are all kept.
    return nullptr;
  }

  ResolveMessageMedia(*this, conversation, m);

  DBITEM_WxChat* owned = m_arena.Adopt(std::move(message));
  owned->m_owner = &conversation;
  if (keyed) conversation.m_messageIndex.emplace(key, owned);
  conversation.m_textTimeIndex[textTime] = owned;
  conversation.m_children.push_back(owned);
  return owned;
}

bool CWxLocalUser::MergeFtsMessage(std::unique_ptr<DBITEM_WxBakChatContent> row,
                                   DBITEM_WxConversation& conversation) {
  if (!row) return false;
  auto& index = conversation.m_messageIndex;
  auto live = index.find(MessageKey(row->m_mesLocalId, 0));
  if (live != index.end() && live->second->m_createTime == row->m_createTime) {
    if (live->second->m_fullText) return false;
    live->second->m_fullText = m_arena.Adopt(std::move(row));
    return true;
  }
  // A message made from this row before (the live row and its carved copy).
  if (index.contains(MessageKey(row->m_mesLocalId, row->m_createTime))) return false;

  auto message = std::make_unique<DBITEM_WxChat>();
  message->m_createTime = row->m_createTime;
  message->m_deleted = 1;
  message->m_origin = row->m_origin;
  message->m_source = WxMessageSource::kFullText;
  message->m_database = "fts_message.db";
  message->m_fullText = m_arena.Adopt(std::move(row));
  AddWeChatMessage(conversation, std::move(message));
  return true;
}

void CWxLocalUser::MergeCarvedFullText() {
  std::vector<std::unique_ptr<DBITEM_WxBakChatContent>> rows = std::move(m_carvedFullText);
  m_carvedFullText.clear();
  MatchCarvedRowsToSessions(rows);
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (!*row) continue;
    DBITEM_WxFriend* contact = FindByFullTextId((*row)->m_userNameId);
    if (!contact) {
      auto unknown = std::make_unique<DBITEM_WxFriend>();
      unknown->m_userName = unknown->m_name = UnknownFriendName((*row)->m_userNameId);
      unknown->m_fullTextUserId = (*row)->m_userNameId;
      DBITEM_WxFriend* known = nullptr;
      contact = AddContact(std::move(unknown), kWxOrphan, false, &known);
      if (!contact) contact = known;
      if (!contact) continue;
      AddFullTextId(*contact, (*row)->m_userNameId, -1);
    }
    MergeFtsMessage(std::move(*row), *ConversationOf(*contact));
  }
}

void CWxLocalUser::FinishMessages() {
  for (DBITEM_WxConversation* conversation : m_conversations) {
    const DBITEM_WxFriend& contact = *conversation->m_contact;
    conversation->m_name = !contact.m_remark.empty() && contact.m_remark != contact.m_name
                               ? contact.m_remark + "[" + contact.m_name + "]"
                               : contact.m_name;
    auto& children = conversation->m_children;
    std::stable_sort(children.begin(), children.end(),
                     [](const BaseItem* a, const BaseItem* b) { return a->m_time < b->m_time; });
    conversation->m_deletedCount = static_cast<int32_t>(std::count_if(
        children.begin(), children.end(), [](const BaseItem* m) { return m->m_deleted != 0; }));
    conversation->m_contact->m_deletedMessages += conversation->m_deletedCount;
  }
}

}  // namespace tarsen
