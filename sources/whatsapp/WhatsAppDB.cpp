// WhatsApp chats from ChatStorage.sqlite (domain AppDomainGroup-group.net.whatsapp.WhatsApp.shared,
// the file at the root of the app group folder), a Core Data store: times are seconds since 2001.
// Facts come from the real iOS 15.3.1 store (WhatsApp model 2.12.14, 34 message columns) and the
// public forensic parsers: a message belongs to the chat its ZCHATSESSION names; in a group the
// ZFROMJID of an incoming message is the group and the sender is its ZGROUPMEMBER; ZPUSHNAME holds
// encoded metadata, not a name, so names come from ZWAPROFILEPUSHNAME and the chat sessions.
#include "sources/whatsapp/WhatsAppDB.h"

#include <cstdlib>
#include <functional>

#include "carver/SqliteCarver.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "report/RecordColumns.h"
#include "sources/common/SourceKit.h"

namespace tarsen {

namespace {

constexpr const char* kMessageTable = "ZWAMESSAGE";
constexpr const char* kSessionTable = "ZWACHATSESSION";
constexpr const char* kMemberTable = "ZWAGROUPMEMBER";
constexpr const char* kPushNameTable = "ZWAPROFILEPUSHNAME";
constexpr const char* kMediaTable = "ZWAMEDIAITEM";
constexpr const char* kGroupSuffix = "@g.us";
// Session types of group chats (1: group, 4: community announcement group).
constexpr int64_t kSessionGroup = 1;
constexpr int64_t kSessionCommunity = 4;
// The message table of the iOS 15.3.1 store, for carving when its schema cannot be read.
constexpr int kFallbackCells = 34;
constexpr size_t kDuplicateTextChars = 80;
// WhatsApp began in 2009; Apple seconds outside 2008 .. 2100 are no message date.
constexpr double kEarliestDate = 220000000.0;
constexpr double kLatestDate = 3124000000.0;

std::string FieldString(CppSQLite3Query& query, int index) {
  if (index < 0) return std::string();
  return Utf8ToWide(query.FieldText(index));
}

int64_t FieldInt(CppSQLite3Query& query, int index) {
  return index < 0 ? 0 : TextToInt64(query.FieldText(index));
}

double FieldReal(CppSQLite3Query& query, int index) {
  const char* text = index < 0 ? nullptr : query.FieldText(index);
  return text ? std::strtod(text, nullptr) : 0.0;
}

bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What a message says: a status change (sent, delivered, read) rewrites the row with the same
// text and is no earlier version worth showing.
uint64_t MessageContent(std::string_view text) { return ContentHash({text}); }

std::string LiveKeyText(std::string_view stanza, std::string_view text) {
  std::string key(stanza);
  key += '\0';
  key += text;
  return key;
}

}  // namespace

CWhatsAppDB::CWhatsAppDB(CFileListDB* manifest) : m_manifest(manifest) {}

CWhatsAppDB::~CWhatsAppDB() = default;

std::string CWhatsAppDB::GetTableName(int index) {
  if (m_mode != 0 || index != kTableMessage) return std::string();
  return kMessageTable;
}

void CWhatsAppDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (m_mode == 0 && kind == kTableMessage) {
    if (!m_live.ready) {
      // Read by name: WhatsApp adds message columns often, and older stores lack some.
      m_live.pk = query.FieldIndex("Z_PK");
      m_live.text = query.FieldIndex("ZTEXT");
      m_live.isFromMe = query.FieldIndex("ZISFROMME");
      m_live.fromJid = query.FieldIndex("ZFROMJID");
      m_live.toJid = query.FieldIndex("ZTOJID");
      m_live.pushName = query.FieldIndex("ZPUSHNAME");
      m_live.date = query.FieldIndex("ZMESSAGEDATE");
      m_live.stanzaId = query.FieldIndex("ZSTANZAID");
      m_live.type = query.FieldIndex("ZMESSAGETYPE");
      m_live.session = query.FieldIndex("ZCHATSESSION");
      m_live.member = query.FieldIndex("ZGROUPMEMBER");
      m_live.media = query.FieldIndex("ZMEDIAITEM");
      m_live.ready = true;
    }
    auto message = std::make_unique<DBITEM_WhatsApp>();
    message->m_rowId = static_cast<int32_t>(FieldInt(query, m_live.pk >= 0 ? m_live.pk : 0));
    message->m_text = FieldString(query, m_live.text);
    message->m_isFromMe = static_cast<int32_t>(FieldInt(query, m_live.isFromMe));
    message->m_fromJid = FieldString(query, m_live.fromJid);
    message->m_toJid = FieldString(query, m_live.toJid);
    message->m_pushName = FieldString(query, m_live.pushName);
    const double date = FieldReal(query, m_live.date);
    if (date != 0.0) message->m_time = AppleSecondsToUnix(date);
    message->m_stanzaId = FieldString(query, m_live.stanzaId);
    message->m_messageType = static_cast<int32_t>(FieldInt(query, m_live.type));
    message->m_chatSession = FieldInt(query, m_live.session);
    message->m_groupMember = FieldInt(query, m_live.member);
    message->m_mediaItem = FieldInt(query, m_live.media);
    m_liveStanzas.Add(message->m_stanzaId, MessageContent(message->m_text));
    ResolveChatAndSender(*message);
    ++m_liveCount;
    AddMessage(std::move(message));
  }
  CDbSqlite::ParseRow(kind, out, query);
}

int CWhatsAppDB::Open(const std::string& path, int mode) {
  if (!CDbSqlite::Open(path, mode)) return 0;
  if (mode != 0) return 1;

  m_live = LiveFields();
  LoadLookups();
  LoadMedia();
  ThrowIfStopped(m_stop);
  ItemList none;
  const int columns = LoadTable(kTableMessage, none);
  ThrowIfStopped(m_stop);

  const CTableColumns live = m_db ? CTableColumns(*m_db, kMessageTable) : CTableColumns();
  if (!live.Empty()) {
    m_expectedCells = static_cast<int>(live.Count());
  } else {
    m_expectedCells = columns > 0 ? columns : kFallbackCells;
  }
  CarveMessages();
  ResolveDeletedMessages();
  FinishConversationOrder();
  m_liveStanzas.Clear();
  return 1;
}

void CWhatsAppDB::LoadLookups() {
  if (!m_db || !m_db->IsOpen()) return;
  // Each table is optional: a store without one still lists its messages, by JID and unnamed.
  const auto forEachRow = [this](const char* table,
                                 const std::function<void(CppSQLite3Query&)>& take) {
    if (CTableColumns(*m_db, table).Empty()) return;
    try {
      CppSQLite3Query query =
          m_db->RunSelect((std::string("SELECT * FROM ") + table + ";").c_str());
      while (!query.AtEnd()) {
        take(query);
        query.NextRow();
      }
    } catch (const CppSQLite3Exception& e) {
      NoteFailure(table, e.errorMessage());
    }
  };
  forEachRow(kSessionTable, [this](CppSQLite3Query& q) {
    Session session;
    session.jid = FieldString(q, q.FieldIndex("ZCONTACTJID"));
    session.name = FieldString(q, q.FieldIndex("ZPARTNERNAME"));
    const int64_t type = FieldInt(q, q.FieldIndex("ZSESSIONTYPE"));
    session.group =
        type == kSessionGroup || type == kSessionCommunity || EndsWith(session.jid, kGroupSuffix);
    m_sessions[FieldInt(q, q.FieldIndex("Z_PK"))] = std::move(session);
  });
  forEachRow(kMemberTable, [this](CppSQLite3Query& q) {
    Member member;
    member.jid = FieldString(q, q.FieldIndex("ZMEMBERJID"));
    member.name = FieldString(q, q.FieldIndex("ZCONTACTNAME"));
    if (member.name.empty()) member.name = FieldString(q, q.FieldIndex("ZFIRSTNAME"));
    m_members[FieldInt(q, q.FieldIndex("Z_PK"))] = std::move(member);
  });
  forEachRow(kPushNameTable, [this](CppSQLite3Query& q) {
    std::string jid = FieldString(q, q.FieldIndex("ZJID"));
    std::string name = FieldString(q, q.FieldIndex("ZPUSHNAME"));
    if (!jid.empty() && !name.empty()) m_pushNames[jid] = std::move(name);
  });
}

void CWhatsAppDB::LoadMedia() {
  if (!m_db || !m_db->IsOpen() || CTableColumns(*m_db, kMediaTable).Empty()) return;
  try {
    CppSQLite3Query q = m_db->RunSelect("SELECT * FROM ZWAMEDIAITEM;");
    const int pk = q.FieldIndex("Z_PK"), messageId = q.FieldIndex("ZMESSAGE");
    const int local = q.FieldIndex("ZMEDIALOCALPATH"), thumb = q.FieldIndex("ZTHUMBNAILLOCALPATH");
    const int title = q.FieldIndex("ZTITLE"), size = q.FieldIndex("ZFILESIZE");
    while (!q.AtEnd()) {
      auto* media = m_arena.Make<DBITEM_WhatsAppMedia>();
      media->m_rowId = static_cast<int32_t>(FieldInt(q, pk));
      media->m_messageId = FieldInt(q, messageId);
      media->m_localPath = FieldString(q, local);
      media->m_thumbnailPath = FieldString(q, thumb);
      media->m_title = FieldString(q, title);
      media->m_fileSize = FieldInt(q, size);
      m_mediaPaths[media->m_rowId] = media->m_localPath;
      // Locations, contacts and calls are media items without a file; nothing to list.
      if (!media->m_localPath.empty() || !media->m_thumbnailPath.empty()) m_media.push_back(media);
      q.NextRow();
    }
  } catch (const CppSQLite3Exception& e) {
    NoteFailure(kMediaTable, e.errorMessage());
  }
}

void CWhatsAppDB::ResolveChatAndSender(DBITEM_WhatsApp& message) {
  auto session = m_sessions.find(message.m_chatSession);
  bool group = false;
  std::string sessionName;
  if (session != m_sessions.end() && !session->second.jid.empty()) {
    message.m_chatJid = session->second.jid;
    group = session->second.group;
    sessionName = session->second.name;
  } else {
    // A chat session deleted with its messages: the other party is the receiver of what the
    // owner sent and the sender of the rest (for a group, the group itself).
    message.m_chatJid = message.m_isFromMe ? message.m_toJid : message.m_fromJid;
    if (message.m_chatJid.empty()) {
      message.m_chatJid = message.m_toJid.empty() ? message.m_fromJid : message.m_toJid;
    }
    group = EndsWith(message.m_chatJid, kGroupSuffix);
  }
  if (message.m_mediaItem != 0) {
    auto media = m_mediaPaths.find(message.m_mediaItem);
    if (media != m_mediaPaths.end()) message.m_mediaPath = media->second;
  }
  if (message.m_isFromMe) return;
  auto member = m_members.find(message.m_groupMember);
  if (message.m_groupMember != 0 && member != m_members.end()) {
    message.m_senderJid = member->second.jid;
    message.m_senderName = member->second.name;
  } else if (!group) {
    message.m_senderJid = message.m_fromJid.empty() ? message.m_chatJid : message.m_fromJid;
    message.m_senderName = sessionName;
  }
  // A group notice (created, joined, changed) names no member: its sender stays unknown.
  auto pushName = m_pushNames.find(message.m_senderJid);
  if (!message.m_senderJid.empty() && pushName != m_pushNames.end()) {
    message.m_senderName = pushName->second;
  }
}

std::unique_ptr<DBITEM_WhatsApp> CWhatsAppDB::CarvedMessage(const CCarvedCells& cells) const {
  auto message = std::make_unique<DBITEM_WhatsApp>();
  message->m_text = cells.Text("ZTEXT");
  message->m_isFromMe = static_cast<int32_t>(cells.Int("ZISFROMME"));
  message->m_fromJid = cells.Text("ZFROMJID");
  message->m_toJid = cells.Text("ZTOJID");
  message->m_pushName = cells.Text("ZPUSHNAME");
  message->m_stanzaId = cells.Text("ZSTANZAID");
  message->m_messageType = static_cast<int32_t>(cells.Int("ZMESSAGETYPE"));
  message->m_chatSession = cells.Int("ZCHATSESSION");
  message->m_groupMember = cells.Int("ZGROUPMEMBER");
  message->m_mediaItem = cells.Int("ZMEDIAITEM");
  message->m_time = AppleSecondsToUnix(cells.Real("ZMESSAGEDATE"));
  message->m_deleted = 1;
  message->m_origin = cells.Origin();
  return message;
}

void CWhatsAppDB::CarveMessages() {
  CTableColumns columns = m_db ? CTableColumns(*m_db, kMessageTable) : CTableColumns();
  // The layout of the iOS 15.3.1 store, for a message table whose schema cannot be read.
  columns.SetFallback({{"Z_ENT", 1},
                       {"ZISFROMME", 12},
                       {"ZMESSAGETYPE", 15},
                       {"ZCHATSESSION", 19},
                       {"ZGROUPMEMBER", 20},
                       {"ZMEDIAITEM", 22},
                       {"ZMESSAGEDATE", 25},
                       {"ZFROMJID", 27},
                       {"ZPUSHNAME", 30},
                       {"ZSTANZAID", 31},
                       {"ZTEXT", 32},
                       {"ZTOJID", 33}});

  CarveRequest request;
  request.m_profile = kCarveProfileWhatsAppMessage;
  request.m_expectedColumns = m_expectedCells;
  request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != m_expectedCells) return;
    const CCarvedCells cells(row, columns);
    // The profile's column rules fit the 34-column layout; a wider table moves the date and the
    // stanza id, so a header matched by chance is caught here instead: every message carries a
    // stanza id and a date from WhatsApp's lifetime.
    const std::string_view stanza = cells.Bytes("ZSTANZAID");
    const double date = cells.Real("ZMESSAGEDATE");
    if (stanza.empty() || date < kEarliestDate || date > kLatestDate) return;
    const CarvedVersion version =
        m_liveStanzas.Classify(SanitizeUtf8(stanza), MessageContent(cells.Text("ZTEXT")));
    // A partly overwritten copy of a live message is no evidence of what it said before.
    if (version == CarvedVersion::kLiveCopy ||
        (version != CarvedVersion::kNoLiveRow && row.m_partial))
      return;
    auto message = CarvedMessage(cells);
    if (version == CarvedVersion::kEarlierVersion) MarkEarlierVersion(*message);
    message->m_rowId = row.m_rowIdKnown ? static_cast<int32_t>(row.m_rowId) : -1;
    ResolveChatAndSender(*message);
    m_pending.push_back(std::move(message));
  });
}

std::string CWhatsAppDB::DuplicateKey(const DBITEM_WhatsApp& message) {
  // The chat is part of the key: group notices of several groups share time and (empty) text.
  return FormatText("%f%s|%s", message.m_time, message.m_chatJid.c_str(),
                    FirstCodePoints(message.m_text, kDuplicateTextChars).c_str());
}

DBITEM_WhatsAppFriend* CWhatsAppDB::ConversationOf(const DBITEM_WhatsApp& message) {
  auto found = m_conversationIndex.find(message.m_chatJid);
  if (found != m_conversationIndex.end()) return found->second;
  auto* conversation = m_arena.Make<DBITEM_WhatsAppFriend>();
  conversation->m_jid = message.m_chatJid;
  conversation->m_group = EndsWith(message.m_chatJid, kGroupSuffix);
  auto session = m_sessions.find(message.m_chatSession);
  if (session != m_sessions.end() && session->second.jid == message.m_chatJid) {
    conversation->m_sessionId = message.m_chatSession;
    conversation->m_group = session->second.group;
    conversation->m_name = session->second.name;
  }
  if (conversation->m_name.empty()) {
    auto pushName = m_pushNames.find(message.m_chatJid);
    conversation->m_name = pushName != m_pushNames.end() ? pushName->second : message.m_chatJid;
  }
  m_conversationIndex.emplace(conversation->m_jid, conversation);
  // A chat opened by a carved message goes to the front below, with its flag.
  if (!message.m_deleted) m_appended.push_back(conversation);
  return conversation;
}

void CWhatsAppDB::AddMessage(std::unique_ptr<DBITEM_WhatsApp> owned) {
  DBITEM_WhatsApp* message = m_arena.Adopt(std::move(owned));
  DBITEM_WhatsAppFriend* conversation = ConversationOf(*message);
  if (message->m_deleted) {
    m_deletedHeads[conversation].push_back(message);
    ++conversation->m_deletedCount;
    ++m_recoveredCount;
  } else {
    conversation->m_children.push_back(message);
  }
  conversation->m_time = message->m_time;
  message->m_owner = conversation;
  if (message->m_deleted && !conversation->m_deleted) {
    conversation->m_deleted = 1;
    m_frontMoves.push_back(conversation);
  }
  m_duplicates.emplace(DuplicateKey(*message), message);
}

void CWhatsAppDB::ResolveDeletedMessages() {
  // An earlier version shares its live message's time and chat, and often the start of its text:
  // it is told from other copies of itself by its whole text instead.
  std::unordered_set<std::string> earlier;
  for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
    if ((*it)->m_state == RecordState::kEarlierVersion) {
      if (!earlier.insert(LiveKeyText((*it)->m_stanzaId, (*it)->m_text)).second) continue;
    } else if (m_duplicates.count(DuplicateKey(**it))) {
      continue;
    }
    AddMessage(std::move(*it));
  }
  m_pending.clear();
}

void CWhatsAppDB::FinishConversationOrder() {
  m_conversationList = SettleConversationOrder(m_deletedHeads, m_frontMoves, m_appended);
  // Media items name the chat of their message.
  std::unordered_map<int64_t, const std::string*> chatOfMessage;
  for (DBITEM_WhatsAppFriend* conversation : m_conversationList) {
    for (BaseItem* item : conversation->m_children) {
      auto* message = static_cast<DBITEM_WhatsApp*>(item);
      if (!message->m_deleted) chatOfMessage[message->m_rowId] = &conversation->m_jid;
    }
  }
  for (DBITEM_WhatsAppMedia* media : m_media) {
    auto chat = chatOfMessage.find(media->m_messageId);
    if (chat != chatOfMessage.end()) media->m_chatJid = *chat->second;
  }
}

const RecordKind& WhatsAppRecordKind() {
  static const RecordKind kKind = {
      "ExportHeadWhatsApp",
      {
          GroupNameColumn(),
          RecordTimeColumn(),
          {"direction", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext& c) -> CellValue {
             return c.Lang(static_cast<const DBITEM_WhatsApp&>(r).m_isFromMe ? "Send" : "Receive");
           }},
          {"sender", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext& c) -> CellValue {
             const auto& m = static_cast<const DBITEM_WhatsApp&>(r);
             if (m.m_isFromMe) return std::string();
             if (m.m_senderJid.empty()) return c.Lang("UnknownUser");
             if (m.m_senderName.empty()) return m.m_senderJid;
             return m.m_senderName + " (" + m.m_senderJid + ")";
           },
           kInJson | kInShow},
          {"text", ColumnType::kText,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<const DBITEM_WhatsApp&>(r).m_text;
           }},
          {"media", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<const DBITEM_WhatsApp&>(r).m_mediaPath;
           },
           kInJson | kInShow},
          {"chat", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<const DBITEM_WhatsApp&>(r).m_chatJid;
           },
           kInJson},
      }};
  return kKind;
}

}  // namespace tarsen
