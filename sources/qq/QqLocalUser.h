// One QQ or TIM account of the phone: the partner record of its own user, and the owner of every
// partner and message read for it. The registration rules merge what the one-to-one tables, the
// group tables, the full-text index and the carved rows say about the same number into one
// partner, and drop a message already filed under its conversation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sources/qq/QqItems.h"

namespace tarsen {

// The name of a partner known only from a carved row that names no conversation; "%d" is the
// number of partners at that moment.
inline constexpr const char* kQqUnknownPartnerFormat = "未知用户_%d";

class CQqLocalUser : public DBITEM_QqFriend {
 public:
  CQqLocalUser();
  CQqLocalUser(const CQqLocalUser&) = delete;
  CQqLocalUser& operator=(const CQqLocalUser&) = delete;

  int32_t m_accountIndex = -1;
  bool m_tim = false;  // an account of the TIM app
  // The QQ number, followed by "(TIM)" for a TIM account.
  std::string m_userName;
  // Plain folders only: the account's database folder ("Documents/contents/<uin>/"), ending in a
  // separator.
  std::string m_folder;
  double m_progressShare = 0.0;
  bool m_databaseFound = false;  // its QQ.db was read
  // The app keeps this account's messages in an encrypted database (QQNT) this build cannot read.
  bool m_encryptedMessages = false;
  // Avatar host ("https://host"); empty builds no avatar address, so no network use by default.
  std::string m_avatarHost;
  // Names a partner from its profile file; empty text when there is none. May be empty.
  std::function<std::string(const std::string& uin)> m_profileName;
  // The name of the partner messages without a sender number are sent by.
  std::string m_unknownUserName = "UnknownUser";

  // Partners in the order registered (the account itself is not listed).
  const std::vector<DBITEM_QqFriend*>& Partners() const { return m_partners; }
  // Partners holding at least one message, for the views: deleted-only ones first.
  std::vector<DBITEM_QqFriend*> Conversations() const;
  DBITEM_QqFriend* FindPartner(const std::string& uin) const;
  DBITEM_QqFriend* UnknownUser() { return m_unknownUser; }

  // Registers the account as its own partner. Called once, by the account list.
  void RegisterSelf();
  // Registers `partner`. Returns the new partner, or null when the number was known: the known
  // partner (`existing`, when given) then takes the name and table the new one adds, and becomes
  // kind 3 when one was a friend and the other a group.
  DBITEM_QqFriend* AddQQPartner(std::unique_ptr<DBITEM_QqFriend> partner,
                                DBITEM_QqFriend** existing = nullptr);
  // A new partner with number `uin`, named `name`, else by its profile file, else (once added)
  // by its number.
  std::unique_ptr<DBITEM_QqFriend> NewPartner(const std::string& uin, int32_t kind,
                                              const std::string& name = std::string()) const;
  // Files `message` under `conversation` and gives it its sender. Returns the filed message, or
  // null for a message whose key the conversation holds already. `deleted` marks it deleted, as
  // does an orphan conversation.
  DBITEM_QqChat* AddQQMessage(DBITEM_QqFriend& conversation, std::unique_ptr<DBITEM_QqChat> message,
                              bool deleted);
  // Rows carved from the account's databases, waiting for MergeCarvedQQ.
  void AddCarvedRow(std::unique_ptr<DBITEM_QqChat> row) { m_carved.push_back(std::move(row)); }
  size_t CarvedCount() const { return m_carved.size(); }
  // Files the carved rows, the last carved first, as deleted messages: under the partner their
  // conversation number names, else under a new orphan partner; a row whose message the account
  // already holds is dropped.
  void MergeCarvedQQ();
  bool HasMessageKey(const std::string& key) const { return m_messageKeys.count(key) != 0; }

 private:
  void SetAvatar(DBITEM_QqFriend& partner) const;
  DBITEM_QqFriend* SenderOf(DBITEM_QqFriend& conversation, const DBITEM_QqChat& message);

  CRecordArena m_arena;
  std::vector<DBITEM_QqFriend*> m_partners;
  std::map<std::string, DBITEM_QqFriend*> m_byUin;
  std::map<std::string, DBITEM_QqChat*> m_messageKeys;
  std::vector<std::unique_ptr<DBITEM_QqChat>> m_carved;
  DBITEM_QqFriend* m_unknownUser = nullptr;
};

}  // namespace tarsen
