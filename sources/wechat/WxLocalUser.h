// One WeChat account of the phone: the contact record of its own user, and the owner of every
// contact its contacts database names, with the indexes by user name and by account key. The
// registration rules merge what the live rows, the chat-room member lists and the carved rows say
// about the same person into one record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sources/wechat/WxItems.h"
#include "sources/wechat/WxMedia.h"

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

  // Messages (WxMessages.cpp).
  // The sender of system notices in every conversation; in no contact list.
  DBITEM_WxFriend& SystemContact() { return m_systemContact; }
  // The names the run's language gives: the system contact's, and the label put before a chat
  // room's name for a sender who is no longer a member of it.
  void SetMessageLabels(const std::string& systemName, const std::string& outOfGroup);
  // The conversation with `contact`, made on first use.
  DBITEM_WxConversation* ConversationOf(DBITEM_WxFriend& contact);
  // Conversations in the order they were made.
  const std::vector<DBITEM_WxConversation*>& Conversations() const { return m_conversations; }
  DBITEM_WxFriend* FindByFullTextId(int32_t id) const;
  // Enters `contact` under full-text user id `id` unless the id already names a contact; the
  // contact's own id is set when it had none. A contact may own several ids.
  void AddFullTextId(DBITEM_WxFriend& contact, int32_t id, int32_t table);
  // Attaches `message` to `conversation`: decides its sender (a group message's text starts with
  // the sender's user name, a colon and a line feed, which are removed), its key and its media.
  // Returns the message, now owned by the account, or null when the conversation already holds
  // a message of the same key (the message is then destroyed).
  DBITEM_WxChat* AddWeChatMessage(DBITEM_WxConversation& conversation,
                                  std::unique_ptr<DBITEM_WxChat> message);
  // Links a full-text row to the message it indexes, or turns it into a deleted message when
  // the conversation has none. False when it repeats a row already used (it is destroyed).
  bool MergeFtsMessage(std::unique_ptr<DBITEM_WxBakChatContent> row,
                       DBITEM_WxConversation& conversation);
  // Files the carved full-text rows under the conversations their user ids name (a new contact
  // for an unknown id), after the live rows and the session files. Empties m_carvedFullText.
  void MergeCarvedFullText();
  // Puts each conversation's messages in time order and counts the deleted ones.
  void FinishMessages();
  // The name shown for an unknown full-text user id.
  static std::string UnknownFriendName(int32_t id);

  std::vector<std::unique_ptr<DBITEM_WxBakChatContent>> m_carvedFullText;
  WxMediaIndex m_media;

  // Session data files (WxSessions.cpp).
  // Registers a session data file once per path. `relative` is its path below the account
  // folder ("session/data/c3/2488..."); `conversationUser` and `time` come from a SessionAbstract
  // row and may be empty and 0.
  void RegisterSessionFile(const std::string& path, const std::string& relative = "",
                           const std::string& conversationUser = "", int32_t time = 0);
  // Gives the file registered under `relative` the user name and time of a SessionAbstract row;
  // false when no file of that path is registered.
  bool NameSessionFile(const std::string& relative, const std::string& conversationUser,
                       int32_t time);
  // Reads every registered file: names the conversation, and files its last message, as a
  // deleted message when the conversation holds no message of that time and text.
  void ReadSessionFiles();
  void MatchSessionRecord(WxSessionRecord& record, DBITEM_WxConversation& conversation);
  const std::vector<std::unique_ptr<WxSessionRecord>>& SessionRecords() const { return m_sessions; }

 private:
  // Returns the record the data ended up in (`contact` itself, or the record it merged into), or
  // null when refused; `merged` tells the second case.
  DBITEM_WxFriend* Register(DBITEM_WxFriend& contact, int category, bool replace,
                            DBITEM_WxFriend** existing, bool& merged);
  void DecodePackedColumns(DBITEM_WxFriend& record);
  void LinkRoomMembers(DBITEM_WxFriend& room);
  static int32_t CategoryOf(const DBITEM_WxFriend& record);

  // Gives a carved full-text row of an unknown user id to the conversation whose session file's
  // last message it repeats; the row is then taken out of `rows`.
  void MatchCarvedRowsToSessions(std::vector<std::unique_ptr<DBITEM_WxBakChatContent>>& rows);
  bool IsSenderPrefix(std::string_view text, size_t end) const;
  void ResolveSender(DBITEM_WxConversation& conversation, DBITEM_WxChat& message);

  CRecordArena m_arena;
  DBITEM_WxFriend m_systemContact;
  std::string m_outOfGroupLabel;
  std::vector<DBITEM_WxConversation*> m_conversations;
  std::vector<std::unique_ptr<WxSessionRecord>> m_sessions;
  std::map<std::string, WxSessionRecord*> m_sessionByPath;
  std::map<std::string, WxSessionRecord*> m_sessionByRelative;
  std::vector<DBITEM_WxFriend*> m_contacts;
  std::map<std::string, DBITEM_WxFriend*> m_byUserName;
  std::map<std::string, DBITEM_WxFriend*> m_byKey;
  std::map<int32_t, DBITEM_WxFriend*> m_byFullTextId;
};

}  // namespace tarsen
