// Messages from sms.db (HomeDomain, Library/SMS/sms.db), iOS 6 and later (message joined to
// handle). Column facts come from the schemas of iOS 10.2 and 11.2 (handle of 5 columns) and iOS
// 12.4 and 14 (handle of 6 columns, person_centric_id added): carved rows are sized and read by the
// message table's own columns, so a wider handle table does not hide deleted messages.
#include "sources/phone/MessageDB.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "carver/SqliteCarver.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "report/RecordColumns.h"
#include "sources/common/SourceKit.h"
#include "sources/phone/AddressBookDB.h"

namespace tarsen {

namespace {

const char* const kTables[] = {"message inner join handle on message.handle_id=handle.ROWID",
                               "handle"};
constexpr const char* kMessageTable = "message";
constexpr const char* kHandleLookupSql = "SELECT uncanonicalized_id,id FROM handle WHERE ROWID=?;";
constexpr const char* kSelfName = "本机号码";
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

}  // namespace

CMessageDB::CMessageDB(CFileListDB* manifest, const CAddressBookDB* contacts)
    : m_manifest(manifest), m_contacts(contacts) {}

CMessageDB::~CMessageDB() = default;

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
    AddMessage(std::move(message));
  }
  CDbSqlite::ParseRow(kind, out, query);
}

int CMessageDB::Open(const std::string& path, int mode) {
  m_self.m_name = kSelfName;
  if (!CDbSqlite::Open(path, mode)) return 0;
  if (mode != 0) return 1;

  m_live = LiveFields();
  ItemList none;
  int joinedColumns = LoadTable(kTableMessageJoin, none);
  ThrowIfStopped(m_stop);

  // The joined row holds the message columns followed by the handle columns, so its width minus
  // a fixed handle width only fits the iOS versions whose handle table has exactly that width.
  const CTableColumns columns = m_db ? CTableColumns(*m_db, kMessageTable) : CTableColumns();
  if (!columns.Empty()) {
    m_expectedCells = static_cast<int>(columns.Count());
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

void CMessageDB::CarveMessages() {
  CTableColumns columns(*m_db, kMessageTable);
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
    // the live database may no longer show: other text under a live GUID there is the message
    // as it read before an edit. The file's free space is left out, as before: its bytes may be
    // partly overwritten.
    auto live = m_liveGuids.find(guid);
    if (live != m_liveGuids.end()) {
      const bool olderPage =
          row.m_walFrame != 0 || (logApplied && row.m_source == CarveSource::kCell);
      if (!olderPage || TextHash(cells.Bytes("text")) == live->second) return;
    }
    auto message = CarvedMessage(cells);
    message->m_rowId = row.m_rowIdKnown ? static_cast<int32_t>(row.m_rowId) : -1;
    m_pending.push_back(std::move(message));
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

void CMessageDB::AddMessage(std::unique_ptr<DBITEM_Message> owned) {
  DBITEM_Message* message = m_arena.Adopt(std::move(owned));
  DBITEM_MsgFriend* conversation = nullptr;
  auto found = m_conversationIndex.find(message->m_uncanonicalizedId);
  if (found != m_conversationIndex.end()) {
    conversation = found->second;
  } else {
    conversation = m_arena.Make<DBITEM_MsgFriend>();
    const DBITEM_AdrBFriend* contact =
        m_contacts ? m_contacts->FindContactByPhone(message->m_uncanonicalizedId) : nullptr;
    conversation->m_name = contact ? contact->m_displayName : message->m_uncanonicalizedId;
    conversation->m_key = message->m_uncanonicalizedId;
    m_conversationIndex.emplace(conversation->m_key, conversation);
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
  message->m_sender = message->m_isSent ? &m_self : conversation;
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
    std::unique_ptr<DBITEM_Message> message = std::move(*it);
    if (HasDuplicate(DuplicateKey(*message))) continue;
    auto cached = handleAddresses.find(message->m_handleId);
    if (cached == handleAddresses.end()) {
      std::string address;
      try {
        CppSQLite3Query query =
            m_db->RunSelect(kHandleLookupSql, {static_cast<int64_t>(message->m_handleId)});
        if (!query.AtEnd()) {
          address = Utf8ToWide(query.FieldText(0));
          if (address.empty()) address = Utf8ToWide(query.FieldText(1));
        }
      } catch (const CppSQLite3Exception& e) {
        NoteFailure("handle", e.errorMessage());
      }
      cached = handleAddresses.emplace(message->m_handleId, address).first;
    }
    message->m_uncanonicalizedId = cached->second;
    if (message->m_uncanonicalizedId.empty()) {
      message->m_uncanonicalizedId = FormatText("未知号码_%d", message->m_handleId);
    }
    AddMessage(std::move(message));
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

const RecordKind& MessageRecordKind() {
  static const RecordKind kKind = {
      "ExportHeadMessage",
      {
          {"contact", ColumnType::kField,
           [](const BaseItem&, const ColumnContext& c) -> CellValue {
             return c.group ? c.group->m_name : std::string();
           },
           kInTable},
          {"time", ColumnType::kTime,
           [](const BaseItem& r, const ColumnContext&) -> CellValue { return r.m_time; }},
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
      }};
  return kKind;
}

}  // namespace tarsen
