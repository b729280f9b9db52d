// One WeChat account of the phone: the contact record of its own user, and the owner of every
// contact its contacts database names, with the indexes by user name and by account key. The
// registration rules merge what the live rows, the chat-room member lists and the carved rows say
// about the same person into one record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sources/wechat/WxItems.h"

namespace tarsen {

// The name an account known only from its folder carries until its own Friend row names it.
inline constexpr const char* kWxUnknownAccountLabel = "本地登录未知用户";

class CWxLocalUser : public DBITEM_WxFriend {
 public:
  CWxLocalUser();
  CWxLocalUser(const CWxLocalUser&) = delete;
  CWxLocalUser& operator=(const CWxLocalUser&) = delete;

  int32_t m_accountIndex = -1;  // position in the account list
  std::string m_archiveText4;
  std::string m_archiveText5;
  // Plain folders only: the folder holding the account's "DB" folder, ending in a separator.
  std::string m_folder;
  // Column names of the live Friend table in stored order; carved rows are read by them.
  std::vector<std::string> m_friendColumns;
  double m_progressShare = 0.0;

  // Every contact, the account itself first, in the order registered.
  const std::vector<DBITEM_WxFriend*>& Contacts() const { return m_contacts; }
  // Registers the account as its own contact (category 0). Called once, by the account list.
  void RegisterSelf();
  // Registers `contact`. `category` is -1 for a live Friend row (decided by the user name and
  // type) or the category to store; `replace` is true only for live rows, which take the place
  // of a record made earlier for the same user name (a chat-room member met before its own row).
  // Returns the record now owned by the account, or null when the contact was merged into an
  // existing record or refused; `existing` then receives the record that already had the user
  // name (null when none had).
  DBITEM_WxFriend* AddContact(std::unique_ptr<DBITEM_WxFriend> contact, int category, bool replace,
                              DBITEM_WxFriend** existing = nullptr);
  DBITEM_WxFriend* FindContact(const std::string& userName) const;
  DBITEM_WxFriend* FindContactByKey(const std::string& accountKey) const;
  // Takes `contact` out of the list and every index; its memory stays with the account.
  void RemoveContact(DBITEM_WxFriend* contact);

 private:
  // Returns the record the data ended up in (`contact` itself, or the record it merged into), or
  // null when refused; `merged` tells the second case.
  DBITEM_WxFriend* Register(DBITEM_WxFriend& contact, int category, bool replace,
                            DBITEM_WxFriend** existing, bool& merged);
  void DecodePackedColumns(DBITEM_WxFriend& record);
  void LinkRoomMembers(DBITEM_WxFriend& room);
  static int32_t CategoryOf(const DBITEM_WxFriend& record);

  CRecordArena m_arena;
  std::vector<DBITEM_WxFriend*> m_contacts;
  std::map<std::string, DBITEM_WxFriend*> m_byUserName;
  std::map<std::string, DBITEM_WxFriend*> m_byKey;
  std::map<int32_t, DBITEM_WxFriend*> m_byFullTextId;
};

}  // namespace tarsen
