// Messages from sms.db (HomeDomain, Library/SMS/sms.db) in two layouts. iOS 6 and later: message,
// handle, chat and their join tables; column facts from the schemas of iOS 6.1.6 to 14 (handle of
// 5 columns, of 6 from iOS 12). Carved rows are sized and read by the message table's own columns.
// iOS 5: the correspondent's address, the direction flags and the iMessage (madrid_*) columns are
// in the message row itself; facts from a real iOS 5 sms.db. Every message row is read, joined or
// not: a message the owner sends to a group has no handle (handle_id 0), and belongs to its chat.
#include "sources/phone/MessageDB.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <unordered_set>

#include "carver/SqliteCarver.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "report/RecordColumns.h"
#include "sources/common/SourceKit.h"
#include "sources/phone/AddressBookDB.h"

namespace tarsen {

namespace {

constexpr const char* kMessageTable = "message";
// Widths of the message table from iOS 14 back to iOS 6 (74, 68, 64, 60, 51, 38 columns); the
// first 29 columns, which the carved rows are read by, are the same in all of them.
constexpr int kHandleLayoutColumnCounts[] = {74, 68, 64, 60, 51, 38};
// iOS 6 and later. A message may be listed in more than one chat; it is shown in the first.
constexpr const char* kWithHandle = " left join handle on message.handle_id=handle.ROWID";
constexpr const char* kWithChat =
    " left join (select message_id as chat_message_id, min(chat_id) as message_chat_id from "
    "chat_message_join group by message_id) on chat_message_id=message.ROWID";
constexpr const char* kChatMembersSql =
    "SELECT chat_handle_join.chat_id, handle.id, handle.uncanonicalized_id FROM chat_handle_join "
    "JOIN handle ON handle.ROWID=chat_handle_join.handle_id ORDER BY chat_handle_join.chat_id, "
    "handle.ROWID;";
// Chat styles: 43 a group, 45 one correspondent.
constexpr int kGroupChatStyle = 43;
// iOS 5: bit 0 of flags marks an SMS the owner sent; bit 15 of madrid_flags an iMessage the owner
// sent (36869, 45061, 102405 sent, 32773 failed to send; 12289, 77825 received).
constexpr int64_t kSentFlag = 0x1;
constexpr int64_t kMadridSentFlag = 0x8000;
constexpr const char* kGroupMembersSql =
    "SELECT group_id, address FROM group_member ORDER BY group_id, ROWID;";
constexpr const char* kPiecesSql =
    "SELECT message_id, content_type, content_loc, data FROM msg_pieces ORDER BY message_id, "
    "ROWID;";
constexpr const char* kMadridAttachmentsSql =
    "SELECT message_id, filename, mime_type, uti_type FROM madrid_attachment ORDER BY message_id, "
    "ROWID;";
// Earlier versions of an iOS 5 database are read from logs up to this size; the images built
// from them may add up to four times as much.
constexpr uint64_t kLogVersionsMaxBytes = 64u << 20;
// File-format bytes of the database header: 2 marks a database with a write-ahead log.
constexpr size_t kFileFormatWriteVersion = 18;
constexpr size_t kFileFormatReadVersion = 19;
// The object replacement character the phone stores in a message's text for each attachment.
constexpr std::string_view kAttachmentMark = "\xEF\xBF\xBC";
// The schema text of a damaged file is looked for in its first bytes only: sqlite_master lies at
// the start of a database.
constexpr size_t kSchemaSearchBytes = 8u << 20;
constexpr const char* kHandleLookupSql = "SELECT uncanonicalized_id,id FROM handle WHERE ROWID=?;";
constexpr const char* kSelfName = "本机号码";
constexpr size_t kDuplicateTextChars = 80;

// The text column as stored: NULL and empty count alike, as the carver reads both as no bytes.
const char* NullAsEmpty(const char* text) { return text ? text : ""; }

uint64_t TextHash(std::string_view text) { return std::hash<std::string_view>()(text); }

std::string FieldString(CppSQLite3Query& query, int index) {
  if (index < 0) return std::string();
  return Utf8ToWide(query.FieldText(index));
}

int64_t FieldInt(CppSQLite3Query& query, int index) {
  return index < 0 ? 0 : TextToInt64(query.FieldText(index));
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last path component: attachments are stored under "~/Library/SMS/Attachments/...".
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AttachmentLabel(const MessageAttachment& attachment) {
  return "[" + attachment.name + (attachment.kind.empty() ? "" : ", " + attachment.kind) + "]";
}

// `text` with each attachment mark replaced by its attachment, in order; attachments without a
// mark (MMS parts, or texts the phone stored without marks) follow the text.
std::string ShownText(const std::string& text, const std::vector<MessageAttachment>& attachments) {
  std::string out;
  size_t next = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t mark = text.find(kAttachmentMark, at);
    if (mark == std::string::npos || next >= attachments.size()) {
      out.append(text, at, std::string::npos);
      break;
    }
    out.append(text, at, mark - at);
    out += AttachmentLabel(attachments[next++]);
    at = mark + kAttachmentMark.size();
  }
  for (; next < attachments.size(); ++next) {
    out += (out.empty() ? "" : " ") + AttachmentLabel(attachments[next]);
  }
  return out;
}

// The CREATE statement of `table` as it lies in the bytes of a database whose schema SQLite can no
// longer read; empty when it is not found whole.
std::string FindCreateStatement(const std::string& path, const std::string& table) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(kSchemaSearchBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  const std::string head = "CREATE TABLE " + table + " (";
  const size_t start = bytes.find(head);
  if (start == std::string::npos) return std::string();
  int depth = 0;
  for (size_t i = start + head.size() - 1; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\0') break;  // the text ends inside the cell: cut by an overflow page
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return bytes.substr(start, i + 1 - start);
  }
  return std::string();
}

}  // namespace

CMessageDB::CMessageDB(CFileListDB* manifest, const CAddressBookDB* contacts)
    : m_manifest(manifest), m_contacts(contacts) {}

CMessageDB::~CMessageDB() = default;

std::string CMessageDB::GetTableName(int index) {
  if (m_mode != 0) return std::string();
  switch (index) {
    case kTableMessageJoin:
      return m_messageFrom;
    case kTableHandle:
      return "handle";
    case kTableAddressMessage:
      return kMessageTable;
  }
  return std::string();
}

void CMessageDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (m_mode == 0 && kind == kTableAddressMessage) ParseAddressRow(query);
  if (m_mode == 0 && kind == kTableMessageJoin) {
    if (!m_live.ready) {
      // Every row of one load has the same columns; look them up once, not per row.
      m_live.handleId = query.FieldIndex("handle_id");
      m_live.account = query.FieldIndex("account");
      m_live.date = query.FieldIndex("date");
      m_live.isSent = query.FieldIndex("is_sent");
      m_live.destinationCallerId = query.FieldIndex("destination_caller_id");
      m_live.uncanonicalizedId = query.FieldIndex("uncanonicalized_id");
      m_live.id = query.FieldIndex("id");
      m_live.chatId = query.FieldIndex("message_chat_id");
      m_live.ready = true;
    }
    auto message = std::make_unique<DBITEM_Message>();
    const int64_t rowId = TextToInt64(query.FieldText(0));
    message->m_rowId = static_cast<int32_t>(rowId);
    const char* guid = query.FieldText(1);
    message->m_guid = guid ? guid : "";
    message->m_text = Utf8ToWide(query.FieldText(2));
    message->m_handleId = static_cast<int32_t>(FieldInt(query, m_live.handleId));
    message->m_account = FieldString(query, m_live.account);
    if (m_live.date >= 0) message->m_time = NormalizeAppleTime(FieldInt(query, m_live.date));
    // NULL reads as 0; so does a missing column, which keeps the rest of the load.
    message->m_isSent = static_cast<int32_t>(FieldInt(query, m_live.isSent));
    if (m_live.destinationCallerId >= 0) {
      const char* caller = query.FieldText(m_live.destinationCallerId);
      message->m_destinationCallerId = caller ? caller : "";
    }
    message->m_uncanonicalizedId = FieldString(query, m_live.uncanonicalizedId);
    message->m_id = FieldString(query, m_live.id);
    if (message->m_uncanonicalizedId.empty()) message->m_uncanonicalizedId = message->m_id;
    const Chat* chat = nullptr;
    if (m_live.chatId >= 0 && query.FieldText(m_live.chatId)) {
      auto found = m_chats.find(FieldInt(query, m_live.chatId));
      if (found != m_chats.end()) chat = &found->second;
    }
    FinishMessage(std::move(message), rowId, chat);
  }
  CDbSqlite::ParseRow(kind, out, query);
}

void CMessageDB::ParseAddressRow(CppSQLite3Query& query) {
  if (!m_live.ready) {
    m_live.address = query.FieldIndex("address");
    m_live.text = query.FieldIndex("text");
    m_live.date = query.FieldIndex("date");
    m_live.flags = query.FieldIndex("flags");
    m_live.groupId = query.FieldIndex("group_id");
    // iOS 4 and earlier have no iMessage columns.
    m_live.isMadrid = query.FieldIndex("is_madrid");
    m_live.madridHandle = query.FieldIndex("madrid_handle");
    m_live.madridGuid = query.FieldIndex("madrid_guid");
    m_live.madridFlags = query.FieldIndex("madrid_flags");
    m_live.madridRoom = query.FieldIndex("madrid_roomname");
    m_live.ready = true;
  }
  const int64_t rowId = TextToInt64(query.FieldText(0));
  // One version of a row: the same row id with the same text and date.
  const char* rawText = m_live.text >= 0 ? query.FieldText(m_live.text) : nullptr;
  std::string version = std::to_string(rowId) + '\x1f' + (rawText ? rawText : "") + '\x1f' +
                        std::to_string(FieldInt(query, m_live.date));
  if (!m_logVersion) {
    m_liveVersions.insert(std::move(version));
    m_liveRowIds.insert(rowId);
  } else if (m_liveVersions.count(version) || !m_logVersions.insert(std::move(version)).second) {
    return;
  }
  auto message = std::make_unique<DBITEM_Message>();
  message->m_rowId = static_cast<int32_t>(rowId);
  message->m_text = FieldString(query, m_live.text);
  // SMS dates count Unix seconds, iMessage dates seconds since 2001; the value tells them apart.
  message->m_time = NormalizeAppleTime(FieldInt(query, m_live.date));
  const bool madrid = FieldInt(query, m_live.isMadrid) != 0;
  if (madrid) {
    const char* guid = m_live.madridGuid >= 0 ? query.FieldText(m_live.madridGuid) : nullptr;
    message->m_guid = guid ? guid : "";
    message->m_isSent = (FieldInt(query, m_live.madridFlags) & kMadridSentFlag) ? 1 : 0;
    message->m_id = FieldString(query, m_live.madridHandle);
  } else {
    message->m_isSent = (FieldInt(query, m_live.flags) & kSentFlag) ? 1 : 0;
    message->m_id = FieldString(query, m_live.address);
  }
  message->m_uncanonicalizedId = message->m_id;

  const Chat* chat = nullptr;
  auto group = m_chats.find(FieldInt(query, m_live.groupId));
  if (group != m_chats.end()) chat = &group->second;
  const std::string room = madrid ? FieldString(query, m_live.madridRoom) : std::string();
  if (!room.empty()) {
    // An iMessage group names its room; the message groups hold SMS correspondents only.
    Chat& roomChat = m_rooms[room];
    roomChat.key = room;
    roomChat.group = true;
    chat = &roomChat;
  }
  // The message group is the conversation: its member's number is written one way, while the
  // rows may spell it another ("(209) 598-1933", "+12095981933").
  if (chat && !chat->group && !chat->members.empty() && !chat->members.front().empty()) {
    message->m_uncanonicalizedId = chat->members.front();
  }
  auto piece = m_pieceTexts.find(rowId);
  FinishMessage(std::move(message), rowId, chat,
                piece == m_pieceTexts.end() ? std::string() : piece->second);
}

void CMessageDB::FinishMessage(std::unique_ptr<DBITEM_Message> message, int64_t rowId,
                               const Chat* chat, std::string leadingText) {
  auto attachments = m_attachments.find(rowId);
  if (attachments != m_attachments.end()) message->m_attachments = attachments->second;
  if (!leadingText.empty()) {
    message->m_text = message->m_text.empty() ? leadingText : leadingText + " " + message->m_text;
  }
  if (!message->m_attachments.empty()) {
    message->m_text = ShownText(message->m_text, message->m_attachments);
  }
  // A message without a handle (one the owner sent) belongs to the correspondent of its chat.
  if (message->m_uncanonicalizedId.empty() && chat && !chat->group && !chat->members.empty()) {
    message->m_uncanonicalizedId = chat->members.front();
  }
  if (message->m_uncanonicalizedId.empty() && (!chat || !chat->group)) {
    message->m_uncanonicalizedId = FormatText("未知号码_%d", message->m_handleId);
  }
  if (m_logVersion) {
    message->m_deleted = 1;
    // The row id never returns to use (the table counts them), so a live row under it is this
    // message now.
    if (m_liveRowIds.count(rowId)) MarkEarlierVersion(*message);
    message->m_origin = *m_logVersion;
    m_pending.push_back(std::move(message));
    return;
  }
  ++m_liveCount;
  AddMessage(std::move(message), chat && chat->group ? chat : nullptr);
}

bool CMessageDB::ReadLive(int table) {
  ItemList none;
  bool failed = false;
  if (RunRowLoop(table, ("Select * From " + GetTableName(table) + ";").c_str(), none, &failed,
                 kMessageTable) < 0) {
    failed = true;
  }
  return !failed;
}

void CMessageDB::LoadChats() {
  m_chats.clear();
  const CTableColumns chat(*m_db, "chat");
  if (chat.Empty()) return;
  // iOS 6 chats have no display name.
  const std::string sql = std::string("SELECT ROWID, guid, style, ") +
                          (chat.Has("display_name") ? "display_name" : "NULL") + " FROM chat;";
  try {
    CppSQLite3Query query = m_db->RunSelect(sql.c_str());
    while (!query.AtEnd()) {
      Chat& c = m_chats[TextToInt64(query.FieldText(0))];
      c.key = FieldString(query, 1);
      if (c.key.empty()) {
        c.key = FormatText("chat %lld", static_cast<long long>(TextToInt64(query.FieldText(0))));
      }
      c.group = TextToInt64(query.FieldText(2)) == kGroupChatStyle;
      c.displayName = FieldString(query, 3);
      query.NextRow();
    }
    if (CTableColumns(*m_db, "chat_handle_join").Empty()) return;
    CppSQLite3Query members = m_db->RunSelect(kChatMembersSql);
    while (!members.AtEnd()) {
      auto found = m_chats.find(TextToInt64(members.FieldText(0)));
      std::string address = FieldString(members, 2);
      if (address.empty()) address = FieldString(members, 1);
      if (found != m_chats.end()) found->second.members.push_back(address);
      members.NextRow();
    }
  } catch (const CppSQLite3Exception& e) {
    // Without the chats, every message still loads under its correspondent.
    NoteFailure("chat", e.errorMessage());
  }
  for (auto& [id, c] : m_chats) c.group = c.group || c.members.size() > 1;
}

void CMessageDB::LoadAttachments() {
  m_attachments.clear();
  const CTableColumns attachment(*m_db, "attachment");
  if (attachment.Empty() || CTableColumns(*m_db, "message_attachment_join").Empty()) return;
  // transfer_name, the name as sent, appeared after iOS 6; the stored file keeps it too.
  auto column = [&](const char* name) {
    return attachment.Has(name) ? std::string("attachment.") + name : std::string("NULL");
  };
  const std::string sql = "SELECT message_attachment_join.message_id, " + column("filename") +
                          ", " + column("transfer_name") + ", " + column("mime_type") + ", " +
                          column("uti") +
                          " FROM message_attachment_join JOIN attachment ON "
                          "attachment.ROWID=message_attachment_join.attachment_id ORDER BY "
                          "message_attachment_join.message_id, attachment.ROWID;";
  try {
    CppSQLite3Query query = m_db->RunSelect(sql.c_str());
    while (!query.AtEnd()) {
      MessageAttachment a;
      a.name = FieldString(query, 2);
      a.path = FieldString(query, 1);
      if (a.name.empty()) a.name = BaseName(a.path);
      a.kind = FieldString(query, 3);
      if (a.kind.empty()) a.kind = FieldString(query, 4);
      m_attachments[TextToInt64(query.FieldText(0))].push_back(std::move(a));
      query.NextRow();
    }
  } catch (const CppSQLite3Exception& e) {
    NoteFailure("attachment", e.errorMessage());
  }
}

void CMessageDB::LoadAddressGroups() {
  m_chats.clear();
  if (CTableColumns(*m_db, "group_member").Empty()) return;
  try {
    CppSQLite3Query query = m_db->RunSelect(kGroupMembersSql);
    while (!query.AtEnd()) {
      const int64_t id = TextToInt64(query.FieldText(0));
      Chat& c = m_chats[id];
      c.members.push_back(FieldString(query, 1));
      c.key = FormatText("group %lld", static_cast<long long>(id));
      query.NextRow();
    }
  } catch (const CppSQLite3Exception& e) {
    NoteFailure("group_member", e.errorMessage());
  }
  for (auto& [id, c] : m_chats) c.group = c.members.size() > 1;
}

void CMessageDB::LoadAddressAttachments() {
  m_attachments.clear();
  m_pieceTexts.clear();
  try {
    // An MMS keeps its text and its files as parts; the message row's text is then empty.
    if (!CTableColumns(*m_db, "msg_pieces").Empty()) {
      CppSQLite3Query query = m_db->RunSelect(kPiecesSql);
      while (!query.AtEnd()) {
        const int64_t id = TextToInt64(query.FieldText(0));
        const std::string type = FieldString(query, 1);
        const std::string location = FieldString(query, 2);
        if (type == "text/plain") {
          int length = 0;
          const unsigned char* data = query.FieldBlob(3, length);
          std::string text = SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(data),
                                                           data ? static_cast<size_t>(length) : 0));
          std::string& all = m_pieceTexts[id];
          all += (all.empty() || text.empty() ? "" : " ") + text;
        } else if (!location.empty() && type != "application/smil") {
          m_attachments[id].push_back({location, type});
        }
        query.NextRow();
      }
    }
    if (!CTableColumns(*m_db, "madrid_attachment").Empty()) {
      CppSQLite3Query query = m_db->RunSelect(kMadridAttachmentsSql);
      while (!query.AtEnd()) {
        MessageAttachment a{BaseName(FieldString(query, 1)), FieldString(query, 2),
                            FieldString(query, 1)};
        if (a.kind.empty()) a.kind = FieldString(query, 3);
        m_attachments[TextToInt64(query.FieldText(0))].push_back(std::move(a));
        query.NextRow();
      }
    }
  } catch (const CppSQLite3Exception& e) {
    NoteFailure("msg_pieces", e.errorMessage());
  }
}

void CMessageDB::ReadHandleLayout(const CTableColumns& columns) {
  m_messageFrom = kMessageTable;
  const bool handles = !CTableColumns(*m_db, "handle").Empty();
  if (handles) m_messageFrom += kWithHandle;
  if (!CTableColumns(*m_db, "chat_message_join").Empty()) {
    m_messageFrom += kWithChat;
    if (handles) LoadChats();
  }
  LoadAttachments();
  m_liveComplete = ReadLive(kTableMessageJoin);
  m_chats.clear();
  m_attachments.clear();
  ThrowIfStopped(m_stop);
  m_expectedCells = static_cast<int>(columns.Count());
  CarveMessages(columns);
}

void CMessageDB::ReadAddressLayout() {
  LoadAddressGroups();
  LoadAddressAttachments();
  m_liveComplete = ReadLive(kTableAddressMessage);
  // The carver has no pattern for this layout's record; earlier versions of the table that the
  // write-ahead log still holds are read instead.
  if (m_liveComplete) ReadLogVersions();
  m_chats.clear();
  m_rooms.clear();
  m_attachments.clear();
  m_pieceTexts.clear();
  m_liveVersions.clear();
  m_liveRowIds.clear();
  m_logVersions.clear();
}

void CMessageDB::ReadLogVersions() {
  std::error_code ec;
  const std::string walPath = LogPath().empty() ? m_dbPath + "-wal" : LogPath();
  if (!std::filesystem::is_regular_file(walPath, ec)) return;
  const uintmax_t walSize = std::filesystem::file_size(walPath, ec);
  const uintmax_t dbSize = std::filesystem::file_size(m_dbPath, ec);
  if (ec || walSize == 0 || walSize > kLogVersionsMaxBytes || dbSize > kLogVersionsMaxBytes) return;
  const std::string wal = ReadWhole(walPath);
  const std::string file = ReadWhole(m_dbPath);
  CarveRequest request;
  WalLog log;
  if (ReadWalLog(std::span(reinterpret_cast<const uint8_t*>(wal.data()), wal.size()), request,
                 log) != kCarveOk ||
      log.m_pageSize == 0) {
    return;
  }
  const size_t pageSize = log.m_pageSize;
  // Page images by page number - 1: the file's, then each frame's as the log is replayed.
  std::vector<std::string_view> pages;
  for (size_t at = 0; at + pageSize <= file.size(); at += pageSize) {
    pages.push_back(std::string_view(file).substr(at, pageSize));
  }
  uint64_t budget = kLogVersionsMaxBytes * 4;
  // The database file itself is the state before the log's first frame.
  if (!pages.empty() && log.m_frames.size() > 0) {
    CarveOrigin origin;
    origin.m_carved = true;
    origin.m_site = CarveSite::kCell;
    ReadLogVersion(pages, static_cast<uint32_t>(pages.size()), pageSize, origin);
  }
  for (const WalFrame& frame : log.m_frames) {
    // Frames after the last commit were never part of a database state.
    if (frame.m_state != WalFrameState::kCommitted) break;
    if (frame.m_page == 0 || frame.m_imageLength != pageSize) continue;
    if (pages.size() < frame.m_page) pages.resize(frame.m_page);
    pages[frame.m_page - 1] = std::string_view(wal).substr(frame.m_imageOffset, pageSize);
    if (frame.m_commitSize == 0) continue;
    const uint64_t size = static_cast<uint64_t>(frame.m_commitSize) * pageSize;
    if (size > budget) break;
    budget -= size;
    ThrowIfStopped(m_stop);
    CarveOrigin origin;
    origin.m_carved = true;
    origin.m_site = CarveSite::kCell;
    origin.m_walFrame = frame.m_number;
    origin.m_walState = CarveLogState::kCommitted;
    origin.m_offset = frame.m_imageOffset;
    ReadLogVersion(pages, frame.m_commitSize, pageSize, origin);
  }
}

void CMessageDB::ReadLogVersion(const std::vector<std::string_view>& pages, uint32_t pageCount,
                                size_t pageSize, const CarveOrigin& origin) {
  const size_t size = static_cast<size_t>(pageCount) * pageSize;
  auto* image = static_cast<unsigned char*>(sqlite3_malloc64(size));
  if (!image) return;
  for (uint32_t n = 0; n < pageCount; ++n) {
    unsigned char* at = image + static_cast<size_t>(n) * pageSize;
    if (n < pages.size() && pages[n].size() == pageSize) {
      std::memcpy(at, pages[n].data(), pageSize);
    } else {
      std::memset(at, 0, pageSize);
    }
  }
  // The image is one state of the database with no log of its own: mark it as a rollback file.
  if (size > kFileFormatReadVersion)
    image[kFileFormatWriteVersion] = image[kFileFormatReadVersion] = 1;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_free(image);
    sqlite3_close(db);
    return;
  }
  // From here SQLite owns the image, also when it refuses it.
  if (sqlite3_deserialize(
          db, "main", image, static_cast<sqlite3_int64>(size), static_cast<sqlite3_int64>(size),
          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  sqlite3_stmt* statement = nullptr;
  // A deleted conversation's message group may be gone from the live database; this state's
  // groups name its correspondent.
  if (sqlite3_prepare_v2(db, kGroupMembersSql, -1, &statement, nullptr) == SQLITE_OK) {
    std::unordered_map<int64_t, Chat> groups;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const int64_t id = sqlite3_column_int64(statement, 0);
      const auto* address = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
      if (m_chats.count(id)) continue;
      Chat& c = groups[id];
      c.key = FormatText("group %lld", static_cast<long long>(id));
      c.members.push_back(SanitizeUtf8(address ? address : ""));
    }
    for (auto& [id, c] : groups) {
      c.group = c.members.size() > 1;
      m_chats.emplace(id, std::move(c));
    }
  }
  sqlite3_finalize(statement);
  statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT * FROM message;", -1, &statement, nullptr) == SQLITE_OK) {
    m_logVersion = &origin;
    try {
      const int first = sqlite3_step(statement);
      CppSQLite3Query query(db, statement, first != SQLITE_ROW);
      statement = nullptr;  // the query owns it now
      while (!query.AtEnd()) {
        ParseAddressRow(query);
        query.NextRow();
      }
    } catch (const CppSQLite3Exception&) {
      // A damaged version ends only its own read; the next commit is read whole again.
    }
    m_logVersion = nullptr;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

int CMessageDB::Open(const std::string& path, int mode) {
  m_self.m_name = kSelfName;
  if (!CDbSqlite::Open(path, mode)) return 0;
  if (mode != 0) return 1;

  m_live = LiveFields();
  m_liveComplete = true;
  bool schemaRead = true;
  try {
    CppSQLite3Query probe = m_db->RunSelect("SELECT count(*) FROM sqlite_master;");
  } catch (const CppSQLite3Exception& e) {
    // A file cut short or damaged at its schema: say so, and carve what it still holds.
    NoteFailure(kMessageTable, e.errorMessage());
    schemaRead = false;
  }
  CTableColumns columns(*m_db, kMessageTable);
  if (!schemaRead)
    columns = CTableColumns::FromStatement(FindCreateStatement(path, kMessageTable), kMessageTable);

  if (columns.Has("guid") && columns.Has("handle_id")) {
    m_layout = Layout::kHandle;
    if (schemaRead) {
      ReadHandleLayout(columns);
    } else {
      m_liveComplete = false;
      m_expectedCells = static_cast<int>(columns.Count());
      CarveMessages(columns);
    }
  } else if (columns.Has("address") && columns.Has("flags")) {
    m_layout = Layout::kAddress;
    if (schemaRead) ReadAddressLayout();
  } else if (schemaRead) {
    m_layout = Layout::kUnknown;
    NoteFailure(kMessageTable, "unsupported layout");
  } else {
    // Nothing left says which generation wrote the file: try the message table of each, newest
    // first, until one finds rows.
    m_layout = Layout::kUnknown;
    m_liveComplete = false;
    for (int count : kHandleLayoutColumnCounts) {
      m_expectedCells = count;
      CarveMessages(columns);
      if (!m_pending.empty()) break;
    }
  }
  ResolveDeletedMessages();
  FinishConversationOrder();
  return 1;
}

void CMessageDB::LoadLiveGuids() {
  m_liveGuids.clear();
  m_guidArena.clear();
  if (!m_db || !m_db->IsOpen()) return;
  struct Span {
    size_t offset, length;
    uint64_t textHash;
  };
  std::vector<Span> spans;
  try {
    CppSQLite3Query query = m_db->RunSelect("SELECT guid,text FROM message;");
    while (!query.AtEnd()) {
      const char* guid = query.FieldText(0);
      if (guid) {
        std::string_view text = guid;
        spans.push_back(
            {m_guidArena.size(), text.size(), TextHash(NullAsEmpty(query.FieldText(1)))});
        m_guidArena.append(text);
      }
      query.NextRow();
    }
  } catch (const CppSQLite3Exception&) {
    // Without the live GUIDs the duplicate key still drops carved copies of joined messages.
  }
  m_liveGuids.reserve(spans.size());
  for (const Span& span : spans) {
    m_liveGuids.emplace(std::string_view(m_guidArena).substr(span.offset, span.length),
                        span.textHash);
  }
}

namespace {
// "8-4-4-4-12" hexadecimal digits.
bool LooksLikeGuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}
}  // namespace

std::unique_ptr<DBITEM_Message> CMessageDB::CarvedMessage(const CCarvedCells& cells) const {
  auto message = std::make_unique<DBITEM_Message>();
  message->m_guid = std::string(cells.Bytes("guid"));
  message->m_text = cells.Text("text");
  message->m_handleId = static_cast<int32_t>(cells.Int("handle_id"));
  message->m_account = cells.Text("account");
  message->m_time = NormalizeAppleTime(cells.Int("date"));
  message->m_isSent = static_cast<int32_t>(cells.Int("is_sent"));
  message->m_deleted = 1;
  message->m_origin = cells.Origin();
  return message;
}

void CMessageDB::CarveMessages(const CTableColumns& tableColumns) {
  if (m_expectedCells <= 0) return;
  CTableColumns columns = tableColumns;
  // The layout of iOS 6 to 11, for a message table whose schema cannot be read.
  columns.SetFallback(
      {{"guid", 1}, {"text", 2}, {"handle_id", 5}, {"account", 12}, {"date", 15}, {"is_sent", 28}});
  LoadLiveGuids();

  // The live rows were read with the log applied, so the database file's allocated cells on a
  // page the log rewrote are the rows as they were at the last checkpoint.
  const bool logApplied = m_db && !m_db->StagingFolder().empty();

  CarveRequest request;
  request.m_profile = kCarveProfileMessage;
  request.m_expectedColumns = m_expectedCells;
  request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != m_expectedCells) return;
    const CCarvedCells cells(row, columns);
    // Every message the phone writes carries a UUID; a record header matched by chance inside
    // other bytes reads a cut or shifted one, with a wild date and handle to match.
    const std::string_view guid = cells.Bytes("guid");
    if (!LooksLikeGuid(guid)) return;
    // The carver finds live rows too; one carrying a live GUID is that row, not a deletion. But a
    // log frame, or an allocated cell of the file when the log was applied, is a page version
    // the live database may no longer show, and an edit that changed a record's size freed the
    // old record: other text under a live GUID there is the message as it read before the edit.
    // A freed record that was partly overwritten is no evidence of what it said.
    auto live = m_liveGuids.find(guid);
    if (live != m_liveGuids.end()) {
      const bool olderPage =
          row.m_walFrame != 0 || (logApplied && row.m_source == CarveSource::kCell);
      const bool freedWhole = row.m_source != CarveSource::kCell && !row.m_partial;
      if ((!olderPage && !freedWhole) || TextHash(cells.Bytes("text")) == live->second) return;
    }
    auto message = CarvedMessage(cells);
    if (live != m_liveGuids.end()) MarkEarlierVersion(*message);
    message->m_rowId = row.m_rowIdKnown ? static_cast<int32_t>(row.m_rowId) : -1;
    // When the live read stopped early, an allocated cell may hold a live row it never reached:
    // nothing says that row was deleted.
    if (!m_liveComplete && row.m_source == CarveSource::kCell && live == m_liveGuids.end()) {
      message->m_deleted = 0;
      message->m_state = RecordState::kDamagedDatabase;
    }
    m_pending.push_back(std::move(message));
  });
  m_liveGuids.clear();
  std::string().swap(m_guidArena);
  if (m_liveComplete) return;
  // Without the whole live read, an allocated cell is the message's current row; a copy of it in
  // free space, whole or partly overwritten, is an older place of the same message.
  std::unordered_set<std::string> current;
  for (const auto& message : m_pending) {
    if (!message->m_deleted) current.insert(message->m_guid);
  }
  std::erase_if(m_pending, [&](const std::unique_ptr<DBITEM_Message>& message) {
    return message->m_deleted && current.count(message->m_guid) != 0;
  });
}

std::string CMessageDB::DuplicateKey(const DBITEM_Message& message) {
  return FormatText("%f%d%s", message.m_time, message.m_handleId,
                    FirstCodePoints(message.m_text, kDuplicateTextChars).c_str());
}

bool CMessageDB::HasDuplicate(const std::string& key) const {
  auto [first, last] = m_duplicates.equal_range(std::hash<std::string>()(key));
  for (auto it = first; it != last; ++it) {
    if (DuplicateKey(*it->second) == key) return true;
  }
  return false;
}

std::string CMessageDB::NameOf(const std::string& address) const {
  const DBITEM_AdrBFriend* contact = m_contacts ? m_contacts->FindContactByPhone(address) : nullptr;
  return contact ? contact->m_displayName : address;
}

DBITEM_MsgFriend* CMessageDB::NewConversation(const std::string& key, const Chat* chat) {
  auto* conversation = m_arena.Make<DBITEM_MsgFriend>();
  conversation->m_key = key;
  if (!chat) {
    conversation->m_name = NameOf(key);
  } else if (!chat->displayName.empty()) {
    conversation->m_name = chat->displayName;
  } else {
    for (const std::string& member : chat->members) {
      conversation->m_name += (conversation->m_name.empty() ? "" : ", ") + NameOf(member);
    }
    if (conversation->m_name.empty()) conversation->m_name = key;
  }
  m_conversationIndex.emplace(key, conversation);
  return conversation;
}

FriendItem* CMessageDB::SenderOf(const std::string& address) {
  auto found = m_senderIndex.find(address);
  if (found != m_senderIndex.end()) return found->second;
  auto* sender = m_arena.Make<DBITEM_MsgFriend>();
  sender->m_key = address;
  sender->m_name = NameOf(address);
  m_senderIndex.emplace(address, sender);
  return sender;
}

void CMessageDB::AddMessage(std::unique_ptr<DBITEM_Message> owned, const Chat* chat) {
  DBITEM_Message* message = m_arena.Adopt(std::move(owned));
  const std::string& key = chat ? chat->key : message->m_uncanonicalizedId;
  DBITEM_MsgFriend* conversation = nullptr;
  auto found = m_conversationIndex.find(key);
  if (found != m_conversationIndex.end()) {
    conversation = found->second;
  } else {
    conversation = NewConversation(key, chat);
    // A conversation opened by a carved message goes to the front below, with its flag.
    if (!message->m_deleted) m_appended.push_back(conversation);
  }

  if (message->m_deleted) {
    m_deletedHeads[conversation].push_back(message);
    ++conversation->m_deletedCount;
    ++m_recoveredCount;
  } else {
    conversation->m_children.push_back(message);
  }
  conversation->m_time = message->m_time;
  message->m_owner = conversation;
  if (message->m_isSent) {
    message->m_sender = &m_self;
  } else {
    // In a group, each received message names its own sender.
    message->m_sender = chat ? SenderOf(message->m_uncanonicalizedId) : conversation;
  }
  if (message->m_deleted && !conversation->m_deleted) {
    conversation->m_deleted = 1;
    m_frontMoves.push_back(conversation);
  }
  std::string duplicateKey = DuplicateKey(*message);
  m_duplicates.emplace(std::hash<std::string>()(duplicateKey), message);
}

void CMessageDB::ResolveDeletedMessages() {
  std::unordered_map<int32_t, std::string> handleAddresses;
  // One failed lookup says the table cannot be read; the others would only repeat it.
  bool lookups = m_layout == Layout::kHandle;
  // An earlier version shares its message's time and handle, and often the start of its text: it
  // is told from other copies of itself by its whole text instead.
  std::unordered_set<std::string> earlier;
  auto resolve = [&](std::unique_ptr<DBITEM_Message> message) {
    if (message->m_state == RecordState::kEarlierVersion) {
      const std::string id =
          message->m_guid.empty() ? std::to_string(message->m_rowId) : message->m_guid;
      if (!earlier.insert(id + '\x1f' + message->m_text).second) return;
    } else if (HasDuplicate(DuplicateKey(*message))) {
      return;
    }
    if (m_layout == Layout::kAddress) {
      // The row names its correspondent itself.
      AddMessage(std::move(message));
      return;
    }
    auto cached = handleAddresses.find(message->m_handleId);
    if (cached == handleAddresses.end()) {
      std::string address;
      if (lookups) {
        try {
          CppSQLite3Query query =
              m_db->RunSelect(kHandleLookupSql, {static_cast<int64_t>(message->m_handleId)});
          if (!query.AtEnd()) {
            address = Utf8ToWide(query.FieldText(0));
            if (address.empty()) address = Utf8ToWide(query.FieldText(1));
          }
        } catch (const CppSQLite3Exception& e) {
          NoteFailure("handle", e.errorMessage());
          lookups = false;
        }
      }
      cached = handleAddresses.emplace(message->m_handleId, address).first;
    }
    message->m_uncanonicalizedId = cached->second;
    if (message->m_uncanonicalizedId.empty()) {
      message->m_uncanonicalizedId = FormatText("未知号码_%d", message->m_handleId);
    }
    if (message->m_state == RecordState::kDamagedDatabase) ++m_damagedCount;
    AddMessage(std::move(message));
  };
  // Rows of a damaged database join the live ones in file order; deleted rows go to the front of
  // their conversation, so they are taken last to first.
  for (auto& message : m_pending) {
    if (!message->m_deleted) resolve(std::move(message));
  }
  for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
    if (*it && (*it)->m_deleted) resolve(std::move(*it));
  }
  m_pending.clear();
}

void CMessageDB::FinishConversationOrder() {
  m_conversationList = SettleConversationOrder(m_deletedHeads, m_frontMoves, m_appended);
}

const RecordKind& MessageRecordKind() {
  static const RecordKind kKind = {
      "ExportHeadMessage",
      {
          GroupNameColumn(),
          RecordTimeColumn(),
          {"direction", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext& c) -> CellValue {
             return c.Lang(static_cast<const DBITEM_Message&>(r).m_isSent ? "Send" : "Receive");
           }},
          {"address", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const auto& m = static_cast<const DBITEM_Message&>(r);
             return m.m_id.empty() ? m.m_uncanonicalizedId : m.m_id;
           },
           kInJson | kInShow},
          {"text", ColumnType::kText,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<const DBITEM_Message&>(r).m_text;
           }},
          {"attachments", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const auto& m = static_cast<const DBITEM_Message&>(r);
             if (m.m_attachments.empty()) return CellValue();
             std::string names;
             for (const MessageAttachment& a : m.m_attachments) {
               names += (names.empty() ? "" : "; ") + AttachmentLabel(a);
             }
             return names;
           },
           kInJson},
      }};
  return kKind;
}

}  // namespace tarsen
