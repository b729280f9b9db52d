#include "sources/wechat/WxLocalUser.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "sources/wechat/WxBlobs.h"
#include "sources/wechat/WxSettings.h"

namespace tarsen {
namespace {

constexpr int32_t kTypeFriend = 3;
constexpr int32_t kTypeServiceAccount = 33;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

void Replace(std::vector<DBITEM_WxFriend*>& list, DBITEM_WxFriend* from, DBITEM_WxFriend* to) {
  std::replace(list.begin(), list.end(), from, to);
}

}  // namespace

CWxLocalUser::CWxLocalUser() { m_category = kWxAccountItself; }

void CWxLocalUser::RegisterSelf() {
  bool merged = false;
  Register(*this, kWxAccountItself, false, nullptr, merged);
}

DBITEM_WxFriend* CWxLocalUser::AddContact(std::unique_ptr<DBITEM_WxFriend> contact, int category,
                                          bool replace, DBITEM_WxFriend** existing) {
  if (existing) *existing = nullptr;
  if (!contact) return nullptr;
  bool merged = false;
  DBITEM_WxFriend* target = Register(*contact, category, replace, existing, merged);
  if (!target || merged) return nullptr;
  return m_arena.Adopt(std::move(contact));
}

DBITEM_WxFriend* CWxLocalUser::FindContact(const std::string& userName) const {
  auto found = m_byUserName.find(userName);
  return found == m_byUserName.end() ? nullptr : found->second;
}

DBITEM_WxFriend* CWxLocalUser::FindContactByKey(const std::string& accountKey) const {
  auto found = m_byKey.find(accountKey);
  return found == m_byKey.end() ? nullptr : found->second;
}

void CWxLocalUser::RemoveContact(DBITEM_WxFriend* contact) {
  if (!contact || contact == this) return;
  m_contacts.erase(std::remove(m_contacts.begin(), m_contacts.end(), contact), m_contacts.end());
  auto erase = [contact](auto& index) {
    std::erase_if(index, [contact](const auto& entry) { return entry.second == contact; });
  };
  erase(m_byUserName);
  erase(m_byKey);
  erase(m_byFullTextId);
}

DBITEM_WxFriend* CWxLocalUser::Register(DBITEM_WxFriend& contact, int category, bool replace,
                                        DBITEM_WxFriend** existing, bool& merged) {
  merged = false;
  if (DBITEM_WxFriend* known = FindContact(contact.m_userName); known && known != &contact) {
    if (known == this) {
      // The account's own Friend row. A chat room's member list also names the account; its
      // display name there is a name for that room only and must not rename the account.
      if (replace && !contact.m_name.empty()) m_name = contact.m_name;
      if (replace && !contact.m_smallAvatar.empty()) m_smallAvatar = contact.m_smallAvatar;
      if (contact.m_socialBlob.empty() && contact.m_headImageBlob.empty() &&
          contact.m_remarkBlob.empty()) {
        if (existing) *existing = this;
        return nullptr;
      }
    } else if (!replace) {
      if (existing) *existing = known;
      return nullptr;
    } else {
      if (contact.m_name.empty()) contact.m_name = known->m_name;
      contact.m_inviter = known->m_inviter;
      contact.m_memberFlag = known->m_memberFlag;
      for (DBITEM_WxFriend* room : known->m_rooms) {
        Replace(room->m_members, known, &contact);
        contact.m_rooms.push_back(room);
      }
      RemoveContact(known);
    }
  }

  contact.m_account = this;
  if (category == kWxOrphan) contact.m_deleted = 1;
  DBITEM_WxFriend* target = &contact;
  if (!contact.m_accountKey.empty()) {
    m_byKey[contact.m_accountKey] = &contact;
    m_contacts.push_back(&contact);
  } else {
    const std::string key = WxAccountKey(contact.m_userName);
    auto holder = m_byKey.find(key);
    if (holder == m_byKey.end()) {
      contact.m_accountKey = key;
      m_contacts.push_back(&contact);
      m_byKey[key] = &contact;
    } else {
      // Typically the account made from its folder name, which learns its user name here.
      DBITEM_WxFriend& into = *holder->second;
      auto oldName = m_byUserName.find(into.m_userName);
      if (oldName != m_byUserName.end() && oldName->second == &into) m_byUserName.erase(oldName);
      into.m_userName = contact.m_userName;
      into.m_remarkBlob = contact.m_remarkBlob;
      if (!contact.m_name.empty()) into.m_name = contact.m_name;
      into.m_remark = contact.m_remark;
      into.m_fullTextUserId = contact.m_fullTextUserId;
      into.m_socialBlob = contact.m_socialBlob;
      into.m_chatRoomBlob = contact.m_chatRoomBlob;
      into.m_headImageBlob = contact.m_headImageBlob;
      if (!contact.m_smallAvatar.empty()) into.m_smallAvatar = contact.m_smallAvatar;
      for (DBITEM_WxFriend* room : contact.m_rooms) {
        Replace(room->m_members, &contact, &into);
        into.m_rooms.push_back(room);
      }
      target = &into;
      merged = true;
    }
  }
  m_byUserName[target->m_userName] = target;

  DecodePackedColumns(*target);
  if (target->m_fullTextUserId >= 0) m_byFullTextId[target->m_fullTextUserId] = target;
  if (!target->m_chatRoomBlob.empty()) {
    target->m_category = kWxChatRoom;
    LinkRoomMembers(*target);
  }
  // The account keeps category 0 when its own row merges into it.
  if (target != this) target->m_category = category != -1 ? category : CategoryOf(*target);
  return target;
}

void CWxLocalUser::DecodePackedColumns(DBITEM_WxFriend& record) {
  if (!record.m_remarkBlob.empty()) {
    const WxRemark remark = DecodeWxRemark(record.m_remarkBlob);
    if (!remark.nickname.empty()) record.m_name = remark.nickname;
    if (!remark.remark.empty()) record.m_remark = remark.remark;
    if (!remark.alias.empty()) record.m_alias = remark.alias;
    if (!remark.field6.empty()) record.m_remarkField6 = remark.field6;
    if (!remark.labelIds.empty()) record.m_labelIds = remark.labelIds;
  }
  if (record.m_name.empty() || record.m_name.find(kWxUnknownAccountLabel) != std::string::npos) {
    record.m_name = !record.m_remark.empty() ? record.m_remark : record.m_userName;
  }
  if (!record.m_profileBlob.empty()) {
    const WxProfile profile = DecodeWxProfile(record.m_profileBlob);
    record.m_gender = profile.gender;
    record.m_location = profile.location;
    record.m_signature = profile.signature;
  }
  if (!record.m_socialBlob.empty()) {
    const WxSocial social = DecodeWxSocial(record.m_socialBlob);
    record.m_socialText7 = social.text7;
    record.m_socialText8 = social.text8;
    record.m_phone += social.phone;
  }
  if (record.m_smallAvatar.empty()) {
    const WxHeadImage head = DecodeWxHeadImage(record.m_headImageBlob);
    record.m_smallAvatar = head.small;
    if (record.m_largeAvatar.empty()) record.m_largeAvatar = head.large;
    if (record.m_smallAvatar.empty()) record.m_smallAvatar = record.m_socialText8;
  }
}

void CWxLocalUser::LinkRoomMembers(DBITEM_WxFriend& room) {
  for (const WxRoomMember& member : DecodeWxChatRoom(room.m_chatRoomBlob)) {
    if (member.userName.empty()) continue;
    if (member.userName == room.m_userName) {
      room.m_members.push_back(&room);
      continue;
    }
    auto candidate = std::make_unique<DBITEM_WxFriend>();
    candidate->m_userName = member.userName;
    candidate->m_name = member.displayName;
    candidate->m_inviter = member.inviter;
    candidate->m_memberFlag = member.flag;
    DBITEM_WxFriend* known = nullptr;
    DBITEM_WxFriend* added = AddContact(std::move(candidate), kWxPerson, false, &known);
    DBITEM_WxFriend* listed = added ? added : known;
    if (!listed) continue;
    room.m_members.push_back(listed);
    listed->m_rooms.push_back(&room);
  }
}

int32_t CWxLocalUser::CategoryOf(const DBITEM_WxFriend& record) {
  const std::string& name = record.m_userName;
  if (StartsWithNoCase(name, "gh_")) return kWxServiceAccount;
  if (name.find("@chatroom") != std::string::npos) return kWxChatRoom;
  if (record.m_type > kTypeFriend) {
    return record.m_type == kTypeServiceAccount ? kWxServiceAccount : kWxPerson;
  }
  if (!StartsWithNoCase(name, "wxid_")) {
    if (record.m_type == kTypeFriend) return record.m_brand.empty() ? kWxPerson : kWxServiceAccount;
    return kWxServiceAccount;
  }
  return kWxPerson;
}

}  // namespace tarsen
