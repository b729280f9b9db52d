// Messages from sms.db (HomeDomain, Library/SMS/sms.db), iOS 6 and later (message joined to
// handle). Column facts come from the schemas of iOS 10.2 and 11.2 (handle of 5 columns) and iOS
// 12.4 and 14 (handle of 6 columns, person_centric_id added): carved rows are sized and read by the
// message table's own columns, so a wider handle table does not hide deleted messages.
#include "sources/phone/MessageDB.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "carver/SqliteCarver.h"
#include "core/TextConv.h"
#include "report/ExportWriter.h"
#include "sources/phone/AddressBookDB.h"
#include "sources/phone/PhoneCommon.h"

namespace tarsen {

namespace {

const char* const kTables[] = {"message inner join handle on message.handle_id=handle.ROWID",
                               "handle"};
constexpr const char* kMessageTable = "message";
constexpr const char* kHandleLookupSql = "Select uncanonicalized_id,id From handle where ROWID=%d;";
// Columns of the handle table in iOS 6 to 11; only used when the message table cannot be probed.
constexpr int kOldHandleColumns = 5;
constexpr size_t kDuplicateTextChars = 80;

// The text column as stored: NULL and empty count alike, as the carver reads both as no bytes.
const char* NullAsEmpty(const char* text) { return text ? text : ""; }

uint64_t TextHash(std::string_view text) { return std::hash<std::string_view>()(text); }

std::string FieldString(CppSQLite3Query& query, int index) {
  if (index < 0) return std::string();
  return Utf8ToWide(query.FieldText(index));
}

const CarvedCell* Cell(const CarvedRow& row, int index) {
  if (index < 0 || static_cast<size_t>(index) >= row.m_cells.size()) return nullptr;
  return &row.m_cells[static_cast<size_t>(index)];
}

std::string CellText(const CarvedRow& row, int index) {
  const CarvedCell* cell = Cell(row, index);
  if (!cell || cell->m_type == 0) return std::string();
  return SanitizeUtf8(cell->m_text);
}

int64_t CellInt(const CarvedRow& row, int index) {
  const CarvedCell* cell = Cell(row, index);
  if (!cell || cell->m_type == 0) return 0;
  return cell->Int();
}

}  // namespace

CMessageDB::CMessageDB(CFileListDB* manifest, const CAddressBookDB* contacts)
    : m_manifest(manifest), m_contacts(contacts) {}

CMessageDB::~CMessageDB() {
  for (DBITEM_Message* message : m_pending) delete message;
  for (auto& [conversation, heads] : m_deletedHeads) {
    for (BaseItem* item : heads) delete item;
  }
  for (auto& conversation : m_owned) {
    for (BaseItem* item : conversation->m_children) delete item;
  }
}

DBITEM_MsgFriend& CMessageDB::SelfConversation() {
  static DBITEM_MsgFriend self;
  return self;
}

std::string CMessageDB::GetTableName(int index) {
  if (m_mode != 0 || index < 0 || index > kTableHandle) return std::string();
  return kTables[index];
}

void CMessageDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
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
      m_live.ready = true;
    }
    auto message = std::make_unique<DBITEM_Message>();
    message->m_rowId = static_cast<int32_t>(TextToInt64(query.FieldText(0)));
    const char* guid = query.FieldText(1);
    message->m_guid = guid ? guid : "";
    message->m_text = Utf8ToWide(query.FieldText(2));
    if (m_live.handleId >= 0) {
      message->m_handleId = static_cast<int32_t>(TextToInt64(query.FieldText(m_live.handleId)));
    }
    message->m_account = FieldString(query, m_live.account);
    if (m_live.date >= 0) {
      message->m_time = NormalizeAppleTime(TextToInt64(query.FieldText(m_live.date)));
    }
    // NULL reads as 0; so does a missing column, which keeps the rest of the load.
    if (m_live.isSent >= 0) {
      message->m_isSent = static_cast<int32_t>(TextToInt64(query.FieldText(m_live.isSent)));
    }
    if (m_live.destinationCallerId >= 0) {
      const char* caller = query.FieldText(m_live.destinationCallerId);
      message->m_destinationCallerId = caller ? caller : "";
    }
    message->m_uncanonicalizedId = FieldString(query, m_live.uncanonicalizedId);
    message->m_id = FieldString(query, m_live.id);
    if (message->m_uncanonicalizedId.empty()) message->m_uncanonicalizedId = message->m_id;
    ++m_liveCount;
    AddMessage(message.release());
  } else if (m_mode == 0 && kind == kTableHandle) {
    auto handle = std::make_unique<DBITEM_handle>();
    handle->m_address = Utf8ToWide(query.FieldText(0));
    if (handle->m_address.empty()) handle->m_address = Utf8ToWide(query.FieldText(1));
    out = handle.release();
  }
  CDbSqlite::ParseRow(kind, out, query);
}

int CMessageDB::Open(const std::string& path, int mode) {
  SelfConversation().m_name = "本机号码";
  if (!CDbSqlite::Open(path, mode)) return 0;
  if (mode != 0) return 1;

  m_live = LiveFields();
  ItemList none;
  int joinedColumns = LoadTable(kTableMessageJoin, none);

  // The joined row holds the message columns followed by the handle columns, so its width minus
  // a fixed handle width only fits the iOS versions whose handle table has exactly that width.
  std::vector<std::string> columns =
      m_db ? ReadTableColumns(*m_db, kMessageTable) : std::vector<std::string>();
  if (!columns.empty()) {
    m_expectedCells = static_cast<int>(columns.size());
  } else {
    m_expectedCells = std::max(joinedColumns - kOldHandleColumns, 0);
  }
  if (m_expectedCells > 0) CarveMessages();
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

DBITEM_Message* CMessageDB::CarvedMessage(const CarvedRow& row, const CarvedCells& at) const {
  auto message = std::make_unique<DBITEM_Message>();
  message->m_rowId = row.m_rowIdKnown ? static_cast<int32_t>(row.m_rowId) : -1;
  if (const CarvedCell* guid = Cell(row, at.guid); guid && guid->m_type != 0) {
    message->m_guid = guid->m_text;
  }
  message->m_text = CellText(row, at.text);
  message->m_handleId = static_cast<int32_t>(CellInt(row, at.handleId));
  message->m_account = CellText(row, at.account);
  message->m_time = NormalizeAppleTime(CellInt(row, at.date));
  message->m_isSent = static_cast<int32_t>(CellInt(row, at.isSent));
  message->m_deleted = 1;
  message->m_origin = OriginOf(row);
  return message.release();
}

void CMessageDB::CarveMessages() {
  std::vector<std::string> columns = ReadTableColumns(*m_db, kMessageTable);
  CarvedCells at;
  at.guid = ColumnPosition(columns, "guid", at.guid);
  at.text = ColumnPosition(columns, "text", at.text);
  at.handleId = ColumnPosition(columns, "handle_id", at.handleId);
  at.account = ColumnPosition(columns, "account", at.account);
  at.date = ColumnPosition(columns, "date", at.date);
  at.isSent = ColumnPosition(columns, "is_sent", at.isSent);
  LoadLiveGuids();

  // The live rows were read with the log applied, so the database file's allocated cells on a
  // page the log rewrote are the rows as they were at the last checkpoint.
  const bool logApplied = m_db && !m_db->StagingFolder().empty();

  CarveRequest request;
  request.m_profile = kCarveProfileMessage;
  request.m_expectedColumns = m_expectedCells;
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != m_expectedCells) return;
    // Every message the phone writes carries a UUID; a record header matched by chance inside
    // other bytes reads a cut or shifted one, with a wild date and handle to match.
    const CarvedCell* guid = Cell(row, at.guid);
    if (!guid || !LooksLikeGuid(guid->m_text)) return;
    // The carver finds live rows too; one carrying a live GUID is that row, not a deletion. But a
    // log frame, or an allocated cell of the file when the log was applied, is a page version
    // the live database may no longer show: other text under a live GUID there is the message
    // as it read before an edit. The file's free space is left out, as before: its bytes may be
    // partly overwritten.
    auto live = m_liveGuids.find(guid->m_text);
    if (live != m_liveGuids.end()) {
      const bool olderPage =
          row.m_walFrame != 0 || (logApplied && row.m_source == CarveSource::kCell);
      const CarvedCell* text = Cell(row, at.text);
      std::string_view bytes = text && text->m_type != 0 ? text->m_text : std::string_view();
      if (!olderPage || TextHash(bytes) == live->second) return;
    }
    m_pending.push_back(CarvedMessage(row, at));
  });
  m_liveGuids.clear();
  std::string().swap(m_guidArena);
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

void CMessageDB::AddMessage(DBITEM_Message* message) {
  DBITEM_MsgFriend* conversation = nullptr;
  auto found = m_conversationIndex.find(message->m_uncanonicalizedId);
  if (found != m_conversationIndex.end()) {
    conversation = found->second;
  } else {
    auto created = std::make_unique<DBITEM_MsgFriend>();
    const DBITEM_AdrBFriend* contact =
        m_contacts ? m_contacts->FindContactByPhone(message->m_uncanonicalizedId) : nullptr;
    created->m_name = contact ? contact->m_displayName : message->m_uncanonicalizedId;
    created->m_key = message->m_uncanonicalizedId;
    conversation = created.get();
    m_conversationIndex.emplace(created->m_key, conversation);
    // A conversation opened by a carved message goes to the front below, with its flag.
    if (!message->m_deleted) m_appended.push_back(conversation);
    m_owned.push_back(std::move(created));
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
  message->m_sender = message->m_isSent ? &SelfConversation() : conversation;
  if (message->m_deleted && !conversation->m_deleted) {
    conversation->m_deleted = 1;
    m_frontMoves.push_back(conversation);
  }
  std::string key = DuplicateKey(*message);
  m_duplicates.emplace(std::hash<std::string>()(key), message);
}

void CMessageDB::ResolveDeletedMessages() {
  std::unordered_map<int32_t, std::string> handleAddresses;
  for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
    DBITEM_Message* message = *it;
    *it = nullptr;
    if (HasDuplicate(DuplicateKey(*message))) {
      delete message;
      continue;
    }
    auto cached = handleAddresses.find(message->m_handleId);
    if (cached == handleAddresses.end()) {
      ItemList rows;
      RunQuery(FormatText(kHandleLookupSql, message->m_handleId), rows);
      std::string address;
      if (!rows.empty()) address = static_cast<DBITEM_handle*>(rows.front())->m_address;
      DeleteItems(rows);
      cached = handleAddresses.emplace(message->m_handleId, address).first;
    }
    message->m_uncanonicalizedId = cached->second;
    if (message->m_uncanonicalizedId.empty()) {
      message->m_uncanonicalizedId = FormatText("未知号码_%d", message->m_handleId);
    }
    AddMessage(message);
  }
  m_pending.clear();
}

void CMessageDB::FinishConversationOrder() {
  // Carved messages were handled last to first and each went to the front of its conversation, so
  // they read in carver order ahead of the live ones.
  for (auto& [conversation, heads] : m_deletedHeads) {
    std::vector<BaseItem*> children(heads.rbegin(), heads.rend());
    children.insert(children.end(), conversation->m_children.begin(),
                    conversation->m_children.end());
    conversation->m_children = std::move(children);
  }
  m_deletedHeads.clear();
  m_conversationList.assign(m_frontMoves.rbegin(), m_frontMoves.rend());
  for (DBITEM_MsgFriend* conversation : m_appended) {
    if (!conversation->m_deleted) m_conversationList.push_back(conversation);
  }
}

int ExportMessagesCsv(CExportWriter& writer, const std::vector<DBITEM_MsgFriend*>& conversations) {
  BeginList(writer, static_cast<int>(conversations.size()));
  WriteHeader(writer.LangText("ExportHeadMessage") + "\r\n", writer);
  const std::string sent = writer.LangText("Send");
  const std::string received = writer.LangText("Receive");
  for (const DBITEM_MsgFriend* conversation : conversations) {
    for (const BaseItem* item : conversation->m_children) {
      const auto* message = static_cast<const DBITEM_Message*>(item);
      std::string line =
          CsvSafeField(conversation->m_name) + "," + FormatRecordTime(message->m_time) + "," +
          (message->m_isSent ? sent : received) + "," + EscapeCsvText(message->m_text) + "\r\n";
      WriteLine(0, line, writer, message->m_deleted);
    }
  }
  return 1;
}

}  // namespace tarsen
