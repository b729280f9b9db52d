// The message roles of CTencentWXDB, kept apart from the contacts role of TencentWXDB.cpp.
// Message databases: one table per conversation, "Chat_" + MD5 of the partner's user name
// (greetings: "Hello_"), with the columns TableVer, MesLocalID (INTEGER PRIMARY KEY), MesSvrID,
// CreateTime (Unix seconds), Message, Status, ImgStatus, Type, Des (0 sent, 1 received) in that
// order in MM.sqlite and in alphabetical order in the tables the newer database library made in
// message_<n>.sqlite; columns are read by name and rows carved by each table's own statement.
// Full-text index: fts_username_id(usernameid, UsrName, tableid, ...) and the FTS4 content
// tables fts_message_table_<n>_content(docid, c0usernameid, c1MesLocalID, c2CreateTime,
// c3Message, ...), carved with the profiles made for them.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <unordered_map>

#include "carver/SchemaCarver.h"
#include "carver/SqliteCarver.h"
#include "core/SafeOpen.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "sources/common/SourceKit.h"
#include "sources/wechat/TencentWXDB.h"
#include "sources/wechat/WxLocalUser.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChatPattern = "Chat|_%' escape '|";
constexpr const char* kHelloPattern = "Hello|_%' escape '|";
constexpr const char* kFtsContentPattern = "fts|_message|_table|_%|_content' escape '|";
constexpr size_t kChatPrefix = 5;   // "Chat_"
constexpr size_t kHelloPrefix = 6;  // "Hello_"
constexpr const char* kBrandTimeline = "BrandTimeline";
constexpr const char* kSessionAbstract = "SessionAbstract";
constexpr const char* kFtsUserNameId = "fts_username_id";

constexpr const char* kTableVer = "TableVer";
constexpr const char* kCreateTime = "CreateTime";
constexpr const char* kMesLocalId = "MesLocalID";
constexpr const char* kMesSvrId = "MesSvrID";
constexpr const char* kMessage = "Message";
constexpr const char* kStatus = "Status";
constexpr const char* kType = "Type";
constexpr const char* kDes = "Des";

// Carved row widths of the full-text profiles.
constexpr size_t kUserIdCells = 6;
constexpr size_t kContentCells = 8;

// Table names come from the file itself; quoted so that no name can end the statement.
std::string QuotedName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

int64_t FieldInt(CppSQLite3Query& query, int index, int64_t fallback) {
  if (index < 0) return fallback;
  const char* text = query.FieldText(index);
  return text ? TextToInt64(text) : fallback;
}

std::string FieldString(CppSQLite3Query& query, int index) {
  if (index < 0) return std::string();
  const char* text = query.FieldText(index);
  return text ? SanitizeUtf8(text) : std::string();
}

std::string ColumnString(CppSQLite3Query& query, const char* name) {
  return FieldString(query, query.FieldIndex(name));
}

// A read-only mapping of a whole file; empty when the file is missing, empty or unreadable.
class CMappedFile {
 public:
  explicit CMappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
      void* data =
          ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) {
        m_data = static_cast<const uint8_t*>(data);
        m_size = static_cast<size_t>(info.st_size);
      }
    }
    ::close(fd);
  }
  ~CMappedFile() {
    if (m_data) ::munmap(const_cast<uint8_t*>(m_data), m_size);
  }
  CMappedFile(const CMappedFile&) = delete;
  CMappedFile& operator=(const CMappedFile&) = delete;
  std::span<const uint8_t> Bytes() const { return {m_data, m_size}; }

 private:
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

// A private folder removed with everything in it.
class CScratchFolder {
 public:
  CScratchFolder() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "tarsen-wx-XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_path = pattern;
  }
  ~CScratchFolder() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  CScratchFolder(const CScratchFolder&) = delete;
  CScratchFolder& operator=(const CScratchFolder&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace

std::string CTencentWXDB::MessageTableName(int role, int index) {
  switch (role) {
    case kRoleMessages:
      if (index == kTableChat) return "Chat_xxxxx";
      if (index == kTableChatExt2) return "ChatExt2_xxxxx";
      if (index == kTableHello) return "Hello_xxxxx";
      break;
    case kRoleBrandTimeline:
      if (index == kTableBrandTimeline) return kBrandTimeline;
      if (index == 1) return "BrandTimelineNotification";
      break;
    case kRoleSessions:
      if (index == kTableSessionAbstract) return kSessionAbstract;
      break;
    case kRoleFullText:
      if (index == kTableFtsUserNameId) return kFtsUserNameId;
      if (index == kTableFtsContent) return "fts_message_table_xxx_content";
      if (index == 2) return "fts_message_table_xxx_segdir";
      break;
    default:
      break;
  }
  return std::string();
}

int CTencentWXDB::OpenMessageRole() {
  if (m_fileName.empty()) m_fileName = fs::path(m_dbPath).filename().string();
  auto listNames = [this](const char* pattern, std::vector<std::string>& names) {
    ItemList tables;
    ListTables(pattern, tables);
    for (BaseItem* item : tables) names.push_back(static_cast<DBITEM_TbNameList*>(item)->m_name);
    DeleteItems(tables);
  };
  switch (m_mode) {
    case kRoleMessages:
      listNames(kChatPattern, m_chatTables);
      listNames(kHelloPattern, m_helloTables);
      return m_chatTables.empty() && m_helloTables.empty() ? 0 : 1;
    case kRoleFullText: {
      listNames(kFtsContentPattern, m_fullTextTables);
      ItemList none;
      LoadTable(kTableFtsUserNameId, none);
      return 1;
    }
    default:
      return 1;
  }
}

DBITEM_WxConversation* CTencentWXDB::ConversationOfTable(const std::string& table) {
  const size_t prefix = table.rfind("Hello_", 0) == 0 ? kHelloPrefix : kChatPrefix;
  if (table.size() <= prefix) return nullptr;
  std::string key = table.substr(prefix);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  DBITEM_WxFriend* contact = m_account.FindContactByKey(key);
  return contact ? m_account.ConversationOf(*contact) : nullptr;
}

void CTencentWXDB::LoadChatTables(const std::vector<std::string>& tables, int kind) {
  // Last listed first, as the tables were always read.
  for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
    ThrowIfStopped(m_stop);
    m_current = ConversationOfTable(*table);
    if (!m_current) continue;
    m_fields = MessageFields();
    ItemList none;
    RunQuery(kind, "Select * From " + QuotedName(*table) + ";", none);
    m_current = nullptr;
  }
}

void CTencentWXDB::LoadWeChatDatabase(int step, int index) {
  switch (m_mode) {
    case kRoleMessages:
      if (step == kStepChats) LoadChatTables(m_chatTables, kTableChat);
      if (step == kStepGreetings) LoadChatTables(m_helloTables, kTableHello);
      return;
    case kRoleBrandTimeline:
    case kRoleSessions:
      if (step == 0) {
        ItemList none;
        LoadTable(0, none);
      }
      return;
    case kRoleFullText: {
      if (step != kStepFullTextContent) return;
      const auto& contacts = m_account.Contacts();
      if (index < 0 || static_cast<size_t>(index) >= contacts.size()) return;
      DBITEM_WxFriend* contact = contacts[static_cast<size_t>(index)];
      if (contact->m_fullTextTable < 0 || contact->m_fullTextUserId < 0) return;
      const std::string table =
          "fts_message_table_" + std::to_string(contact->m_fullTextTable) + "_content";
      if (std::find(m_fullTextTables.begin(), m_fullTextTables.end(), table) ==
          m_fullTextTables.end()) {
        return;
      }
      ItemList rows;
      RunQuery(kTableFtsContent,
               "Select * From " + QuotedName(table) +
                   " where c0usernameid=" + std::to_string(contact->m_fullTextUserId) + ";",
               rows);
      DBITEM_WxConversation* conversation = m_account.ConversationOf(*contact);
      for (BaseItem* row : rows) {
        m_account.MergeFtsMessage(
            std::unique_ptr<DBITEM_WxBakChatContent>(static_cast<DBITEM_WxBakChatContent*>(row)),
            *conversation);
      }
      return;
    }
    default:
      return;
  }
}

void CTencentWXDB::ParseMessageRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (m_mode == kRoleMessages && (kind == kTableChat || kind == kTableHello)) {
    if (!m_current) return;
    if (!m_fields.ready) {
      m_fields.ready = true;
      m_fields.tableVer = query.FieldIndex(kTableVer);
      m_fields.createTime = query.FieldIndex(kCreateTime);
      m_fields.mesLocalId = query.FieldIndex(kMesLocalId);
      m_fields.type = query.FieldIndex(kType);
      m_fields.des = query.FieldIndex(kDes);
      m_fields.message = query.FieldIndex(kMessage);
      m_fields.serverId = query.FieldIndex(kMesSvrId);
      m_fields.status = query.FieldIndex(kStatus);
    }
    auto message = std::make_unique<DBITEM_WxChat>();
    message->m_tableVer = static_cast<int32_t>(FieldInt(query, m_fields.tableVer, 0));
    message->m_createTime = static_cast<int32_t>(FieldInt(query, m_fields.createTime, 0));
    message->m_mesLocalId = static_cast<int32_t>(FieldInt(query, m_fields.mesLocalId, -1));
    message->m_type = static_cast<int32_t>(FieldInt(query, m_fields.type, -1));
    message->m_des = static_cast<int32_t>(FieldInt(query, m_fields.des, -1));
    message->m_msgServerId = FieldInt(query, m_fields.serverId, 0);
    message->m_status = static_cast<int32_t>(FieldInt(query, m_fields.status, 0));
    message->m_text = FieldString(query, m_fields.message);
    message->m_database = m_fileName;
    m_account.AddWeChatMessage(*m_current, std::move(message));
    return;
  }
  if (m_mode == kRoleBrandTimeline && kind == kTableBrandTimeline) {
    const std::string userName = ColumnString(query, "userName");
    if (userName.empty()) return;
    DBITEM_WxFriend* contact = m_account.FindContact(userName);
    if (!contact) {
      auto unknown = std::make_unique<DBITEM_WxFriend>();
      unknown->m_userName = unknown->m_name = userName;
      DBITEM_WxFriend* known = nullptr;
      contact = m_account.AddContact(std::move(unknown), kWxOrphan, false, &known);
      if (!contact) contact = known;
      if (!contact) return;
    }
    auto message = std::make_unique<DBITEM_WxChat>();
    message->m_type = static_cast<int32_t>(FieldInt(query, query.FieldIndex("type"), -1));
    message->m_createTime = static_cast<int32_t>(FieldInt(query, query.FieldIndex(kCreateTime), 0));
    message->m_mesLocalId =
        static_cast<int32_t>(FieldInt(query, query.FieldIndex("msgLocalId"), -1));
    message->m_msgServerId = FieldInt(query, query.FieldIndex("msgServerId"), 0);
    message->m_text = ColumnString(query, "message");
    message->m_status = static_cast<int32_t>(FieldInt(query, query.FieldIndex("status"), 0));
    message->m_source = WxMessageSource::kBrandTimeline;
    message->m_database = m_fileName;
    m_account.AddWeChatMessage(*m_account.ConversationOf(*contact), std::move(message));
    return;
  }
  if (m_mode == kRoleSessions && kind == kTableSessionAbstract) {
    std::string relative = ColumnString(query, "ConStrRes1");
    if (relative.empty()) return;
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    const std::string user = ColumnString(query, "UsrName");
    const auto time = static_cast<int32_t>(FieldInt(query, query.FieldIndex(kCreateTime), 0));
    if (m_account.NameSessionFile(relative, user, time)) return;
    // A plain folder: the path is relative to the account's folder, which holds the session
    // database's folder.
    const fs::path folder = fs::path(m_dbPath).parent_path().parent_path();
    m_account.RegisterSessionFile((folder / relative).string(), relative, user, time);
    return;
  }
  if (m_mode == kRoleFullText && kind == kTableFtsUserNameId) {
    const std::string userName = ColumnString(query, "UsrName");
    const int64_t id = FieldInt(query, query.FieldIndex("usernameid"), -1);
    if (userName.empty() || id < 0) return;
    DBITEM_WxFriend* contact = m_account.FindContact(userName);
    if (!contact) {
      auto unknown = std::make_unique<DBITEM_WxFriend>();
      unknown->m_userName = unknown->m_name = userName;
      DBITEM_WxFriend* known = nullptr;
      contact = m_account.AddContact(std::move(unknown), kWxOrphan, false, &known);
      if (!contact) contact = known;
      if (!contact) return;
    }
    // Builds without a table column keep every conversation in table 0.
    m_account.AddFullTextId(*contact, static_cast<int32_t>(id),
                            static_cast<int32_t>(FieldInt(query, query.FieldIndex("tableid"), 0)));
    return;
  }
  if (m_mode == kRoleFullText && kind == kTableFtsContent) {
    auto row = std::make_unique<DBITEM_WxBakChatContent>();
    row->m_docId = static_cast<int32_t>(FieldInt(query, query.FieldIndex("docid"), 0));
    row->m_userNameId = static_cast<int32_t>(FieldInt(query, query.FieldIndex("c0usernameid"), -1));
    row->m_mesLocalId = static_cast<int32_t>(FieldInt(query, query.FieldIndex("c1MesLocalID"), -1));
    row->m_createTime = static_cast<int32_t>(FieldInt(query, query.FieldIndex("c2CreateTime"), 0));
    row->m_message = ColumnString(query, "c3Message");
    row->m_time = row->m_createTime;
    out = row.release();
  }
}

void CTencentWXDB::CarveMessages() {
  if (m_mode != kRoleMessages) return;
  CarveMessageFile(m_dbPath);
  std::string wal = LogPath();
  std::error_code ec;
  if (wal.empty() && fs::file_size(m_dbPath + "-wal", ec) > 0 && !ec) wal = m_dbPath + "-wal";
  if (wal.empty()) return;
  // The schema carver reads database images, not logs. A private copy with the log applied holds
  // the page images the log last committed; the rows deleted in them are carved there and
  // credited to the frame that wrote the page.
  CScratchFolder scratch;
  if (scratch.Path().empty()) {
    NoteFailure(m_fileName, "no temporary folder to apply its write-ahead log in");
    return;
  }
  const fs::path copy = fs::path(scratch.Path()) / "messages.sqlite";
  std::string why;
  if (CopyStoredFile({}, m_dbPath, copy, why) != 1 ||
      CopyStoredFile({}, wal, copy.string() + "-wal", why) != 1) {
    NoteFailure(m_fileName, "its write-ahead log could not be applied: " + why);
    return;
  }
  // The copies keep the backup's read-only mode; the checkpoint writes into them.
  for (const fs::path& file : {copy, fs::path(copy.string() + "-wal")}) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
  sqlite3* handle = nullptr;
  int status = sqlite3_open_v2(copy.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
  if (status == SQLITE_OK) {
    // Reading the schema first opens the log; a checkpoint call before that has nothing to do.
    status =
        sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master; PRAGMA wal_checkpoint(TRUNCATE);",
                     nullptr, nullptr, nullptr);
  }
  sqlite3_close(handle);
  if (status != SQLITE_OK) {
    NoteFailure(m_fileName,
                std::string("its write-ahead log could not be applied: ") + sqlite3_errstr(status));
    return;
  }

  // The last committed frame of each page, to say where a row came from.
  CMappedFile log(wal);
  WalLog layout;
  ReadWalLog(log.Bytes(), CarveRequest(), layout);
  std::unordered_map<uint32_t, const WalFrame*> lastFrame;
  for (const WalFrame& frame : layout.m_frames) {
    if (frame.m_state == WalFrameState::kCommitted) lastFrame[frame.m_page] = &frame;
  }
  if (lastFrame.empty() || layout.m_pageSize == 0) return;

  std::unordered_map<std::string, CTableColumns> columns;
  TableCarveRequest request;
  request.m_request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  request.m_tables = m_chatTables;
  request.m_tables.insert(request.m_tables.end(), m_helloTables.begin(), m_helloTables.end());
  std::string message;
  CarveTablesFile(
      copy, request,
      [&](const CarveTable& table, const CarvedRow& row) {
        // Allocated cells of the final image are the live rows.
        if (row.m_source == CarveSource::kCell) return;
        auto frame = lastFrame.find(row.m_page);
        if (frame == lastFrame.end()) return;  // a page the file itself holds: carved above
        CarvedRow moved = row;
        moved.m_walFrame = frame->second->m_number;
        moved.m_walState = WalFrameState::kCommitted;
        moved.m_offset = frame->second->m_imageOffset +
                         (row.m_offset - static_cast<uint64_t>(row.m_page - 1) * layout.m_pageSize);
        auto known = columns.find(table.m_name);
        if (known == columns.end()) {
          known =
              columns.emplace(table.m_name, CTableColumns::FromStatement(table.m_sql, table.m_name))
                  .first;
        }
        AddCarvedMessage(table.m_name, known->second, moved);
      },
      message);
}

void CTencentWXDB::CarveMessageFile(const std::string& path) {
  std::unordered_map<std::string, CTableColumns> columns;
  TableCarveRequest request;
  request.m_request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  request.m_tables = m_chatTables;
  request.m_tables.insert(request.m_tables.end(), m_helloTables.begin(), m_helloTables.end());
  std::string message;
  const int status = CarveTablesFile(
      path, request,
      [&](const CarveTable& table, const CarvedRow& row) {
        auto known = columns.find(table.m_name);
        if (known == columns.end()) {
          known =
              columns.emplace(table.m_name, CTableColumns::FromStatement(table.m_sql, table.m_name))
                  .first;
        }
        AddCarvedMessage(table.m_name, known->second, row);
      },
      message);
  if (status != kCarveOk) {
    NoteFailure(m_fileName, "carving failed with status " + std::to_string(status) +
                                (message.empty() ? "" : ": " + message));
  }
}

void CTencentWXDB::AddCarvedMessage(const std::string& table, const CTableColumns& columns,
                                    const CarvedRow& row) {
  // Rows in allocated cells are the live rows, read above; only a damaged database makes them
  // worth a second look.
  if (row.m_source == CarveSource::kCell && row.m_walFrame == 0 && !LoadFailed()) return;
  DBITEM_WxConversation* conversation = ConversationOfTable(table);
  if (!conversation) return;
  const CCarvedCells cells(row, columns);
  auto message = std::make_unique<DBITEM_WxChat>();
  const CarvedCell* id = cells.Cell(kMesLocalId);
  if (id && id->m_type == kCellRowId) {
    message->m_mesLocalId =
        row.m_rowIdKnown && row.m_rowId > 0 ? static_cast<int32_t>(row.m_rowId) : -1;
  } else if (id && id->m_type >= 1 && id->m_type <= 6) {
    message->m_mesLocalId = static_cast<int32_t>(id->Int());
  }
  message->m_tableVer = static_cast<int32_t>(cells.Int(kTableVer));
  message->m_createTime = static_cast<int32_t>(cells.Int(kCreateTime));
  message->m_text = cells.Text(kMessage);
  message->m_type = cells.IsNull(kType) ? -1 : static_cast<int32_t>(cells.Int(kType));
  message->m_des = cells.IsNull(kDes) ? -1 : static_cast<int32_t>(cells.Int(kDes));
  message->m_msgServerId = cells.Int(kMesSvrId);
  message->m_status = static_cast<int32_t>(cells.Int(kStatus));
  // Neither a time nor a text: nothing a reader could use.
  if (message->m_createTime <= 0 && message->m_text.empty()) return;
  message->m_deleted = row.m_source == CarveSource::kCell && row.m_walFrame == 0 ? 0 : 1;
  if (!message->m_deleted) message->m_state = RecordState::kDamagedDatabase;
  message->m_origin = cells.Origin();
  message->m_source = WxMessageSource::kCarved;
  message->m_database = m_fileName + (row.m_walFrame ? "-wal" : "");
  message->m_partial = row.m_partial;
  m_account.AddWeChatMessage(*conversation, std::move(message));
}

void CTencentWXDB::CarveFullText() {
  if (m_mode != kRoleFullText) return;
  CarveRequest request;
  request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  request.m_profile = kCarveProfileWxFullTextUserId;
  request.m_expectedColumns = -1;
  struct UserIdRow {
    int32_t id;
    std::string name;
    int32_t table;
  };
  std::vector<UserIdRow> userIds;
  int status = CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (row.m_cells.size() != kUserIdCells) return;
    const int32_t id = static_cast<int32_t>(TextToInt64(row.m_cells[0].m_text.c_str()));
    std::string name = SanitizeUtf8(row.m_cells[2].m_text);
    if (name.empty()) name = CWxLocalUser::UnknownFriendName(id);
    userIds.push_back({id, std::move(name), static_cast<int32_t>(row.m_cells[3].Int())});
  });
  if (status != kCarveOk)
    NoteFailure(kFtsUserNameId, "carving failed with status " + std::to_string(status));
  for (const UserIdRow& found : userIds) {
    DBITEM_WxFriend* contact = m_account.FindContact(found.name);
    if (!contact) {
      auto unknown = std::make_unique<DBITEM_WxFriend>();
      unknown->m_userName = unknown->m_name = found.name;
      DBITEM_WxFriend* known = nullptr;
      contact = m_account.AddContact(std::move(unknown), kWxOrphan, false, &known);
      if (!contact) contact = known;
      if (!contact) continue;
    }
    // A row whose id was overwritten ("0") still names a conversation, but no id.
    if (found.id > 0) m_account.AddFullTextId(*contact, found.id, found.table);
  }

  request.m_profile = kCarveProfileWxFullTextContent;
  status = CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (row.m_cells.size() != kContentCells) return;
    auto content = std::make_unique<DBITEM_WxBakChatContent>();
    content->m_docId = static_cast<int32_t>(row.m_rowIdKnown ? row.m_rowId : row.m_cells[0].Int());
    content->m_userNameId = static_cast<int32_t>(row.m_cells[1].Int());
    content->m_mesLocalId = static_cast<int32_t>(row.m_cells[2].Int());
    content->m_createTime = static_cast<int32_t>(row.m_cells[3].Int());
    content->m_message = SanitizeUtf8(row.m_cells[4].m_text);
    content->m_time = content->m_createTime;
    content->m_origin = OriginOf(row);
    m_account.m_carvedFullText.push_back(std::move(content));
  });
  if (status != kCarveOk)
    NoteFailure("fts_message_table", "carving failed with status " + std::to_string(status));
}

}  // namespace tarsen
