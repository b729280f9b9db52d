// The partner and message registration of a QQ account. A number may be a friend and a group at
// once (QQ numbers and group codes share one space), so a partner is merged, never duplicated; a
// message is known by its sender number, time and text, which is what survives in every place it
// can be found again (the live table, the full-text index, a carved row).
#include "sources/qq/QqLocalUser.h"

#include <cstdlib>
#include <map>

#include "sources/common/SourceKit.h"

namespace tarsen {
namespace {

constexpr const char* kAvatarPath = "/headimg_dl?dst_uin=%s&spec=100";

int64_t NumberOf(const std::string& uin) {
  if (uin.empty() || uin.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::strtoll(uin.c_str(), nullptr, 10);
}

}  // namespace

std::string QqMessageKey(const DBITEM_QqChat& message) {
  return message.m_senderUin + std::to_string(static_cast<int64_t>(message.m_time)) +
         message.m_content;
}

CQqLocalUser::CQqLocalUser() { m_account = this; }

void CQqLocalUser::SetAvatar(DBITEM_QqFriend& partner) const {
  if (m_avatarHost.empty() || partner.m_uin.empty()) return;
  partner.m_avatarUrl = m_avatarHost + FormatText(kAvatarPath, partner.m_uin.c_str());
}

void CQqLocalUser::RegisterSelf() {
  m_uinNumber = NumberOf(m_uin);
  if (m_name.empty()) m_name = m_uin;
  // An account known by no number (only its encrypted database was found) is nobody's sender.
  if (!m_uin.empty()) m_byUin[m_uin] = this;
  // TIM accounts never had an avatar address built for them.
  if (!m_tim) SetAvatar(*this);
}

std::unique_ptr<DBITEM_QqFriend> CQqLocalUser::NewPartner(const std::string& uin, int32_t kind,
                                                          const std::string& name) const {
  auto partner = std::make_unique<DBITEM_QqFriend>();
  partner->m_uin = uin;
  partner->m_uinNumber = NumberOf(uin);
  partner->m_kind = kind;
  partner->m_name = name;
  if (partner->m_name.empty() && m_profileName && partner->m_uinNumber > 0) {
    partner->m_name = m_profileName(uin);
  }
  return partner;
}

DBITEM_QqFriend* CQqLocalUser::FindPartner(const std::string& uin) const {
  auto found = m_byUin.find(uin);
  return found == m_byUin.end() ? nullptr : found->second;
}

DBITEM_QqFriend* CQqLocalUser::AddQQPartner(std::unique_ptr<DBITEM_QqFriend> partner,
                                            DBITEM_QqFriend** existing) {
  if (existing) *existing = nullptr;
  if (DBITEM_QqFriend* known = FindPartner(partner->m_uin)) {
    if (existing) *existing = known;
    if (known->m_name == known->m_uin && !partner->m_name.empty()) known->m_name = partner->m_name;
    if (known->m_kind == kQqFriend && partner->m_kind == kQqGroup) {
      known->m_kind = kQqFriendAndGroup;
      known->m_troopTable = partner->m_troopTable;
    } else if (known->m_kind == kQqGroup && partner->m_kind == kQqFriend) {
      known->m_kind = kQqFriendAndGroup;
      known->m_c2cTable = partner->m_c2cTable;
    } else if (known->m_kind == kQqUnknownKind) {
      known->m_kind = partner->m_kind;
    }
    if (known->m_c2cTable.empty()) known->m_c2cTable = partner->m_c2cTable;
    if (known->m_troopTable.empty()) known->m_troopTable = partner->m_troopTable;
    // A live table names a partner first met in deleted data: it is no orphan after all.
    if (!partner->m_orphan && known != this) known->m_orphan = 0;
    return nullptr;
  }
  DBITEM_QqFriend* added = m_arena.Adopt(std::move(partner));
  m_byUin[added->m_uin] = added;
  m_partners.push_back(added);
  added->m_account = this;
  added->m_owner = this;
  if (added->m_name.empty()) added->m_name = added->m_uin;
  SetAvatar(*added);
  return added;
}

DBITEM_QqFriend* CQqLocalUser::SenderOf(DBITEM_QqFriend& conversation,
                                        const DBITEM_QqChat& message) {
  // In a one-to-one table the number is the peer's whoever wrote; the flag tells the direction.
  if (message.m_conversationKind == kQqFriend && message.m_flag == 0) return this;
  if (!message.m_senderUin.empty()) {
    if (DBITEM_QqFriend* known = FindPartner(message.m_senderUin)) {
      if (!message.m_nickName.empty() && message.m_nickName != known->m_uin && known != this &&
          known != &conversation) {
        known->m_name = message.m_nickName;
      }
      return known;
    }
    auto partner = NewPartner(message.m_senderUin, kQqUnknownKind, message.m_nickName);
    // A group member met only as a sender has no conversation of its own and no messages.
    return AddQQPartner(std::move(partner));
  }
  if (!m_unknownUser) {
    m_unknownUser = m_arena.Make<DBITEM_QqFriend>();
    m_unknownUser->m_name = m_unknownUserName;
    m_unknownUser->m_account = this;
  }
  return m_unknownUser;
}

DBITEM_QqChat* CQqLocalUser::AddQQMessage(DBITEM_QqFriend& conversation,
                                          std::unique_ptr<DBITEM_QqChat> owned, bool deleted) {
  const std::string key = QqMessageKey(*owned);
  if (conversation.m_messageIndex.count(key)) return nullptr;
  if (owned->m_conversationKind == kQqUnknownKind && conversation.m_kind == kQqFriend) {
    owned->m_conversationKind = kQqFriend;
  }
  DBITEM_QqChat* message = m_arena.Adopt(std::move(owned));
  message->m_sender = SenderOf(conversation, *message);
  if (conversation.m_orphan || deleted) message->m_deleted = 1;
  if (message->m_deleted) ++conversation.m_deletedCount;
  message->m_owner = &conversation;
  conversation.m_children.push_back(message);
  conversation.m_messageIndex.emplace(key, message);
  m_messageKeys.emplace(key, message);
  return message;
}

void CQqLocalUser::MergeCarvedQQ() {
  // Live messages by conversation and message number: a carved row under one, with its time and
  // other content, is that message as it read before it changed.
  std::map<std::pair<const DBITEM_QqFriend*, int64_t>, const DBITEM_QqChat*> liveById;
  for (const DBITEM_QqFriend* partner : m_partners) {
    for (const BaseItem* child : partner->m_children) {
      const auto* message = static_cast<const DBITEM_QqChat*>(child);
      if (!message->m_deleted && message->m_msgId > 0)
        liveById.emplace(std::make_pair(partner, message->m_msgId), message);
    }
  }
  for (auto it = m_carved.rbegin(); it != m_carved.rend(); ++it) {
    std::unique_ptr<DBITEM_QqChat>& row = *it;
    DBITEM_QqFriend* conversation =
        row->m_conversationUin.empty() ? nullptr : FindPartner(row->m_conversationUin);
    if (conversation == this) conversation = nullptr;
    if (conversation && row->m_msgId > 0) {
      auto live = liveById.find(std::make_pair(conversation, row->m_msgId));
      if (live != liveById.end() && live->second->m_time == row->m_time) {
        // A partly overwritten copy of a live message is no evidence of what it said before.
        if (row->m_partial || row->m_content.empty()) continue;
        if (live->second->m_content != row->m_content) MarkEarlierVersion(*row);
      }
    }
    if (!conversation) {
      if (m_messageKeys.count(QqMessageKey(*row))) continue;
      const int32_t kind =
          row->m_conversationKind == kQqUnknownKind ? kQqFriend : row->m_conversationKind;
      std::unique_ptr<DBITEM_QqFriend> partner;
      if (row->m_conversationUin.empty()) {
        // A row that names no conversation (every carved group row): a partner of its own.
        partner = std::make_unique<DBITEM_QqFriend>();
        partner->m_uin = FormatText(kQqUnknownPartnerFormat, static_cast<int>(m_partners.size()));
        partner->m_name = partner->m_uin;
        partner->m_kind = kind;
      } else {
        partner = NewPartner(row->m_conversationUin, kind);
      }
      partner->m_orphan = 1;
      partner->m_deleted = 1;
      conversation = AddQQPartner(std::move(partner));
      if (!conversation) continue;
    }
    AddQQMessage(*conversation, std::move(row), true);
  }
  m_carved.clear();
}

std::vector<DBITEM_QqFriend*> CQqLocalUser::Conversations() const {
  std::vector<DBITEM_QqFriend*> list;
  for (DBITEM_QqFriend* partner : m_partners) {
    if (!partner->m_children.empty() && partner->m_orphan) list.push_back(partner);
  }
  for (DBITEM_QqFriend* partner : m_partners) {
    if (!partner->m_children.empty() && !partner->m_orphan) list.push_back(partner);
  }
  return list;
}

}  // namespace tarsen
