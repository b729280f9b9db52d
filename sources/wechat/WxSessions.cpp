#include "sources/wechat/WxSessions.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/TextConv.h"
#include "sources/wechat/WxLocalUser.h"

namespace tarsen {
namespace {

// Session data files are a few hundred bytes; anything far larger is no such file.
constexpr std::streamsize kMaxSessionFileBytes = 4 << 20;
constexpr size_t kMaxVarintBytes = 5;
constexpr uint8_t kNestedUserLength = 48;
constexpr uint8_t kNestedNameLength = 25;

struct Varint {
  uint64_t value = 0;
  size_t length = 0;  // bytes read; 0 when none could be
};

Varint ReadVarint(std::span<const uint8_t> b, size_t at) {
  Varint v;
  for (size_t k = 0; k < kMaxVarintBytes && at + k < b.size(); ++k) {
    v.value |= static_cast<uint64_t>(b[at + k] & 0x7F) << (7 * k);
    v.length = k + 1;
    if (!(b[at + k] & 0x80)) return v;
  }
  return v;
}

bool HasZero(std::span<const uint8_t> b, size_t from, size_t to) {
  to = std::min(to, b.size());
  return from < to && std::find(b.begin() + from, b.begin() + to, 0) != b.begin() + to;
}

std::string TextAt(std::span<const uint8_t> b, size_t from, size_t length) {
  return SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(b.data()) + from, length));
}

// Past the tag at `i` and the varint after it.
size_t SkipTagAndVarint(std::span<const uint8_t> b, size_t i) {
  const Varint v = ReadVarint(b, i + 1);
  return i + 1 + std::max<size_t>(v.length, 1);
}

// A length-delimited text at `i`; returns the next position.
size_t ReadText(std::span<const uint8_t> b, size_t i, WxSessionData& out) {
  const uint8_t tag = b[i];
  const Varint length = ReadVarint(b, i + 1);
  const size_t start = i + 1 + std::max<size_t>(length.length, 1);
  if (length.length == 0) return i + 1;
  if (length.value == 0 && tag == kWxSessionLastMessage) {
    out.entries.push_back({tag, ""});
    return start;
  }
  if (b[i + 1] == 1 && i + 2 < b.size() && b[i + 2] == 0) return i + 2;
  if (length.value > b.size() || start + length.value > b.size() + 1) return start;
  const size_t end = std::min<size_t>(start + length.value, b.size());
  if (HasZero(b, start, end)) return start;
  std::string text = TextAt(b, start, end - start);
  if (!(tag == kWxSessionRemark && text.rfind("<RoomData>", 0) == 0)) {
    out.entries.push_back({tag, std::move(text)});
  }
  return std::max(end, i + 1);
}

size_t Find(std::span<const uint8_t> b, std::string_view needle) {
  const auto* begin = reinterpret_cast<const char*>(b.data());
  const std::string_view all(begin, b.size());
  return all.find(needle);
}

// Files whose walk missed the last message still hold it as an XML body after a 0x5A field.
void FindXmlLastMessage(std::span<const uint8_t> b, WxSessionData& out) {
  size_t hit = Find(b, "<?xml");
  if (hit == std::string_view::npos) hit = Find(b, "<msg");
  if (hit == std::string_view::npos) return;
  for (size_t back : {2, 3, 4}) {
    if (hit < back || b[hit - back] != kWxSessionLastMessage) continue;
    const Varint length = ReadVarint(b, hit - back + 1);
    const size_t start = hit - back + 1 + length.length;
    if (length.length == 0 || length.value > b.size() || start + length.value > b.size() ||
        HasZero(b, start, start + length.value)) {
      return;
    }
    out.entries.push_back({kWxSessionLastMessage, TextAt(b, start, length.value)});
    return;
  }
}

}  // namespace

WxSessionData WalkSessionData(std::span<const uint8_t> b) {
  WxSessionData out;
  const size_t n = b.size();
  if (n < 3) return out;
  size_t i = 0;
  while (i < n - 2) {
    const uint8_t t = b[i];
    switch (t) {
      case 0x00:
      case 0xA2:
      case 0xAA:
      case 0xBA:
      case 0xC2:
      case 0xCA:
      case 0xE2:
        i += 1;
        break;
      case 0x03:
      case 0x08:
      case 0x20:
      case 0x48:
      case 0x58:
      case 0x84:
        i += 2;
        break;
      case 0x4E:
      case 0xA8:
        i += 3;
        break;
      case 0x10:
      case 0x28:
      case 0x81:
        i += 4;
        break;
      case 0x50:
      case 0x60:
      case 0x80:
      case 0x86:
        i = SkipTagAndVarint(b, i);
        break;
      case 0x38: {
        const Varint time = ReadVarint(b, i + 1);
        if (out.time == 0) out.time = static_cast<int32_t>(time.value);
        i = SkipTagAndVarint(b, i);
        break;
      }
      case kWxSessionUser:
      case 0x12: {
        // A long field of these tags is a nested message: step into it.
        const uint8_t nested = t == kWxSessionUser ? kNestedUserLength : kNestedNameLength;
        if (b[i + 1] >= nested) {
          i = SkipTagAndVarint(b, i);
        } else if (HasZero(b, i + 2, i + 2 + b[i + 1])) {
          i += 2;
        } else {
          i = ReadText(b, i, out);
        }
        break;
      }
      default:
        i = ReadText(b, i, out);
        break;
    }
  }
  const bool hasLast =
      std::any_of(out.entries.begin(), out.entries.end(),
                  [](const WxSessionEntry& e) { return e.tag == kWxSessionLastMessage; });
  if (!hasLast) FindXmlLastMessage(b, out);
  return out;
}

void CWxLocalUser::RegisterSessionFile(const std::string& path, const std::string& relative,
                                       const std::string& conversationUser, int32_t time) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return;
  if (m_sessionByPath.contains(path)) return;
  auto record = std::make_unique<WxSessionRecord>();
  record->m_path = path;
  record->m_relative = relative;
  record->m_conversationUser = conversationUser;
  record->m_time = time;
  m_sessionByPath[path] = record.get();
  if (!relative.empty()) m_sessionByRelative[relative] = record.get();
  m_sessions.push_back(std::move(record));
}

bool CWxLocalUser::NameSessionFile(const std::string& relative, const std::string& conversationUser,
                                   int32_t time) {
  auto known = m_sessionByRelative.find(relative);
  if (known == m_sessionByRelative.end()) return false;
  if (known->second->m_conversationUser.empty())
    known->second->m_conversationUser = conversationUser;
  if (known->second->m_time == 0) known->second->m_time = time;
  return true;
}

void CWxLocalUser::ReadSessionFiles() {
  for (auto& owned : m_sessions) {
    WxSessionRecord& record = *owned;
    std::ifstream in(record.m_path, std::ios::binary);
    if (!in) continue;
    std::string bytes(static_cast<size_t>(kMaxSessionFileBytes), '\0');
    in.read(bytes.data(), kMaxSessionFileBytes);
    bytes.resize(static_cast<size_t>(in.gcount()));
    const WxSessionData data =
        WalkSessionData(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (record.m_time == 0) record.m_time = data.time;

    DBITEM_WxFriend* conversation = nullptr;
    bool named = false;
    std::string displayName, remark;
    for (size_t k = 0; k < data.entries.size(); ++k) {
      const WxSessionEntry& entry = data.entries[k];
      switch (entry.tag) {
        case kWxSessionUser: {
          if (named) break;
          named = true;
          if (record.m_conversationUser.empty()) record.m_conversationUser = entry.text;
          conversation = FindContact(record.m_conversationUser);
          if (!conversation && !record.m_conversationUser.empty()) {
            auto contact = std::make_unique<DBITEM_WxFriend>();
            contact->m_userName = record.m_conversationUser;
            contact->m_deleted = 1;
            DBITEM_WxFriend* known = nullptr;
            conversation = AddContact(std::move(contact), -1, true, &known);
            if (!conversation) conversation = known;
            if (!conversation && record.m_conversationUser == m_userName) conversation = this;
          }
          break;
        }
        case kWxSessionDisplayName:
          if (k < 5) displayName = entry.text;
          break;
        case kWxSessionRemark:
          remark = entry.text;
          break;
        case kWxSessionSignature:
          if (conversation && conversation->m_signature.empty())
            conversation->m_signature = entry.text;
          break;
        case kWxSessionSender:
          record.m_senderUser = entry.text;
          break;
        case kWxSessionLastMessage:
          record.m_text = entry.text;
          break;
        case kWxSessionAltText:
          if (entry.text != "IMG_HAS" && entry.text != "IMG_UPDATE" && entry.text != "IMG_NO")
            record.m_altText = entry.text;
          break;
        case kWxSessionAltText2:
          if (record.m_altText.empty()) record.m_altText = entry.text;
          break;
        case kWxSessionAvatar:
        case kWxSessionAvatar2:
          if (conversation && conversation->m_smallAvatar.empty())
            conversation->m_smallAvatar = entry.text;
          break;
        default:
          break;
      }
    }
    if (!conversation) continue;
    if (conversation->m_name.empty() || conversation->m_name == conversation->m_userName) {
      if (!displayName.empty()) conversation->m_name = displayName;
    }
    if ((conversation->m_remark.empty() || conversation->m_remark == conversation->m_name) &&
        !remark.empty()) {
      conversation->m_remark = remark;
    }
    if (record.m_text.empty()) record.m_text = record.m_altText;
    if (record.m_text.empty()) continue;
    MatchSessionRecord(record, *ConversationOf(*conversation));
  }
}

void CWxLocalUser::MatchSessionRecord(WxSessionRecord& record,
                                      DBITEM_WxConversation& conversation) {
  conversation.m_lastSession = &record;
  const size_t prefix = record.m_text.find(":\n");
  if (prefix != std::string::npos) record.m_text.erase(0, prefix + 2);
  auto known = conversation.m_textTimeIndex.find(std::to_string(record.m_time) + record.m_text);
  if (known != conversation.m_textTimeIndex.end()) {
    record.m_message = known->second;
    return;
  }
  // The file keeps a summary ("[Photo]") of a picture, voice or app message rather than its
  // body: a message of the same second is that message, not a deleted one.
  if (record.m_time != 0) {
    for (BaseItem* item : conversation.m_children) {
      auto* message = static_cast<DBITEM_WxChat*>(item);
      if (message->m_createTime == record.m_time && !message->m_deleted) {
        record.m_message = message;
        return;
      }
    }
  }
  auto message = std::make_unique<DBITEM_WxChat>();
  message->m_createTime = record.m_time;
  message->m_text = record.m_text;
  message->m_deleted = 1;
  message->m_source = WxMessageSource::kSession;
  message->m_database = !record.m_relative.empty()
                            ? record.m_relative
                            : std::filesystem::path(record.m_path).filename().string();
  DBITEM_WxChat* added = AddWeChatMessage(conversation, std::move(message));
  if (!added) return;
  record.m_created = true;
  if (record.m_senderUser == m_userName) {
    added->m_sender = this;
  } else if (DBITEM_WxFriend* sender = FindContact(record.m_senderUser)) {
    added->m_sender = sender;
  } else {
    added->m_sender = conversation.m_contact;
  }
  record.m_message = added;
}

void CWxLocalUser::MatchCarvedRowsToSessions(
    std::vector<std::unique_ptr<DBITEM_WxBakChatContent>>& rows) {
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    DBITEM_WxBakChatContent& r = **row;
    if (FindByFullTextId(r.m_userNameId) || r.m_message.empty()) continue;
    for (DBITEM_WxFriend* contact : m_contacts) {
      const DBITEM_WxConversation* conversation = contact->m_conversation;
      const WxSessionRecord* session = conversation ? conversation->m_lastSession : nullptr;
      if (!session || !session->m_created || !session->m_message || session->m_text != r.m_message)
        continue;
      DBITEM_WxChat& message = *session->m_message;
      if (message.m_createTime != 0 && r.m_createTime != 0 &&
          message.m_createTime != r.m_createTime) {
        break;
      }
      AddFullTextId(*contact, r.m_userNameId, -1);
      message.m_createTime = r.m_createTime;
      message.m_time = r.m_createTime;
      row->reset();
      break;
    }
  }
  std::erase(rows, nullptr);
}

}  // namespace tarsen
