// QQ.db and FTSMsg.db of QQ for iOS (Documents/contents/<uin>/), plain SQLite. No table statement
// of either file is public; column names come from forensic parsers that query real files, so
// every read goes by column name. tb_c2cTables.uin lists the one-to-one tables
// ("tb_c2cMsg_<peer>"); a group's messages are in "tb_TroopMsg_<code>". In a one-to-one table
// `uin` is the peer's number whichever side wrote, and `flag` is 0 for what the account sent.
// tb_TroopMsgSeq, which older notes name as the group list, is in no known file: groups are the
// tb_TroopMsg_* tables themselves, named from tb_troop / tb_troop_new when those exist.
#include "sources/qq/TencentQQDB.h"

#include <memory>

#include "carver/SqliteCarver.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "sources/common/SourceKit.h"
#include "sources/qq/QqLocalUser.h"

namespace tarsen {
namespace {

constexpr const char* kC2cListTable = "tb_c2cTables";
constexpr const char* kTroopSeqTable = "tb_TroopMsgSeq";
constexpr const char* kC2cPrefix = "tb_c2cMsg_";
constexpr const char* kTroopPrefix = "tb_TroopMsg_";
constexpr const char* kDiscussPrefix = "tb_discussGrp_";
constexpr const char* kDiscussListTable = "tb_discussGrp_list";
constexpr const char* kSingleC2cTable = "tb_message";
constexpr const char* kUserSummaryTable = "tb_userSummary";
constexpr const char* kTroopTables[] = {"tb_troop_new", "tb_troop"};
constexpr const char* kIndexTables[] = {"tb_Index_c2cMsg_content", "tb_Index_discussGrp_content",
                                        "tb_Index_TroopMsg_content"};

// One-to-one message columns.
constexpr const char* kMsgId = "msgId";
constexpr const char* kUin = "uin";
constexpr const char* kTime = "time";
constexpr const char* kType = "type";
constexpr const char* kFlag = "flag";
constexpr const char* kContent = "content";
constexpr const char* kPicUrl = "picUrl";
// Group message columns.
constexpr const char* kSendUin = "SendUin";
constexpr const char* kMsgTime = "MsgTime";
constexpr const char* kMsgType = "sMsgType";
constexpr const char* kStrMsg = "strMsg";
constexpr const char* kNickName = "nickName";
constexpr const char* kMoreFlag = "moreflag";
// Discussion-group message columns (all lower case but one).
constexpr const char* kDiscussSender = "senduin";
constexpr const char* kDiscussTime = "msgtime";
constexpr const char* kDiscussType = "Msgtype";
constexpr const char* kDiscussText = "msg";
constexpr const char* kDiscussMsgId = "msgid";
constexpr const char* kDiscussNickName = "nickname";
constexpr const char* kDiscussPicUrl = "picurl";
// Full-text index columns (the _content shadow table of an FTS table).
constexpr const char* kDocId = "docid";
constexpr const char* kIndexMsgId = "c0msgId";
constexpr const char* kIndexUin = "c1uin";
constexpr const char* kIndexTime = "c2time";
constexpr const char* kIndexType = "c3type";
constexpr const char* kIndexFlag = "c4flag";
constexpr const char* kIndexNickName = "c5nickName";
constexpr const char* kIndexContent = "c7content";
constexpr const char* kIndexConversation = "c8conversationUin";
constexpr const char* kIndexDeleted = "c9isDeleted";

// QQ began in 1999; a carved time outside 1999 .. 2100 is no message time.
constexpr int64_t kEarliestTime = 915148800;
constexpr int64_t kLatestTime = 4102444800;

bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The number after the last "_" of a table name, or "".
std::string NumberOfTable(const std::string& table) {
  const size_t underscore = table.rfind('_');
  if (underscore == std::string::npos) return std::string();
  const std::string number = table.substr(underscore + 1);
  return IsDigits(number) ? number : std::string();
}

std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

class LiveRow {
 public:
  explicit LiveRow(CppSQLite3Query& query) : m_query(query) {}
  std::string Text(const char* name) const {
    const char* text = ColumnText(m_query, name);
    return text ? SanitizeUtf8(text) : std::string();
  }
  int64_t Int(const char* name) const {
    const char* text = ColumnText(m_query, name);
    return text ? TextToInt64(text) : 0;
  }

 private:
  CppSQLite3Query& m_query;
};

bool PlausibleTime(int64_t time) { return time >= kEarliestTime && time < kLatestTime; }

}  // namespace

std::string CTencentQQDB::GetTableName(int index) {
  if (m_mode == kRoleMessages) {
    switch (index) {
      case kTableC2cList:
        return kC2cListTable;
      case kTableTroopList:
        return kTroopSeqTable;
      case kTableC2cMessages:
      case kTableTroopMessages:
      case kTableDiscussMessages:
        return m_currentTable.empty() ? std::string() : Quoted(m_currentTable);
      case kTableSingleC2c:
        return kSingleC2cTable;
      default:
        return std::string();
    }
  }
  if (m_mode == kRoleFullText && index >= 0 && index < 3) return kIndexTables[index];
  return std::string();
}

void CTencentQQDB::ListTables() {
  m_tables.clear();
  if (!EnsureOpen()) return;
  try {
    CppSQLite3Query query = m_db->RunSelect("SELECT name FROM sqlite_master WHERE type='table';");
    while (!query.AtEnd()) {
      if (const char* name = query.FieldText(0)) m_tables.insert(name);
      query.NextRow();
    }
  } catch (const CppSQLite3Exception& e) {
    NoteFailure("sqlite_master", e.errorMessage());
  }
}

std::string CTencentQQDB::FirstTableLike(const std::string& prefix) const {
  for (const std::string& table : m_tables) {
    if (table.size() > prefix.size() && table.compare(0, prefix.size(), prefix) == 0 &&
        IsDigits(table.substr(prefix.size()))) {
      return table;
    }
  }
  return std::string();
}

void CTencentQQDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (kind >= 0 && m_mode == kRoleMessages) {
    LiveRow row(query);
    if (kind == kTableC2cList) {
      std::string table = row.Text(kUin);
      if (table.empty() && query.FieldCount() > 0 && query.FieldText(0)) {
        table = SanitizeUtf8(query.FieldText(0));
      }
      const std::string uin = NumberOfTable(table);
      if (uin.empty()) return;
      auto partner = m_account.NewPartner(uin, kQqFriend);
      partner->m_c2cTable = table;
      m_account.AddQQPartner(std::move(partner));
    } else if (kind == kTableTroopList) {
      const char* first = query.FieldCount() > 0 ? query.FieldText(0) : nullptr;
      const std::string code = first ? SanitizeUtf8(first) : std::string();
      if (!IsDigits(code)) return;
      auto partner = m_account.NewPartner(code, kQqGroup);
      partner->m_troopTable = kTroopPrefix + code;
      m_account.AddQQPartner(std::move(partner));
    } else {
      ParseMessageRow(kind, query);
    }
    return;
  }
  if (kind >= 0 && m_mode == kRoleFullText) {
    ParseIndexRow(query);
    return;
  }
  CDbSqlite::ParseRow(kind, out, query);
}

void CTencentQQDB::ParseMessageRow(int kind, CppSQLite3Query& query) {
  LiveRow row(query);
  DBITEM_QqFriend* target = nullptr;
  if (kind == kTableSingleC2c) {
    // One table for every one-to-one chat: the number tells the peers apart.
    const std::string uin = row.Text(kUin);
    if (!IsDigits(uin)) return;
    target = m_account.FindPartner(uin);
    if (!target) target = m_account.AddQQPartner(m_account.NewPartner(uin, kQqFriend));
    if (target == &m_account) return;
    kind = kTableC2cMessages;
  } else {
    const auto& partners = m_account.Partners();
    if (m_currentPartner < 0 || static_cast<size_t>(m_currentPartner) >= partners.size()) return;
    target = partners[m_currentPartner];
  }
  if (!target) return;
  DBITEM_QqFriend& conversation = *target;
  auto message = std::make_unique<DBITEM_QqChat>();
  message->m_msgId = row.Int(kMsgId);
  message->m_picUrl = row.Text(kPicUrl);
  if (kind == kTableDiscussMessages) {
    message->m_msgId = row.Int(kDiscussMsgId);
    message->m_senderUin = row.Text(kDiscussSender);
    message->m_time = static_cast<double>(row.Int(kDiscussTime));
    message->m_type = static_cast<int32_t>(row.Int(kDiscussType));
    message->m_content = row.Text(kDiscussText);
    message->m_nickName = row.Text(kDiscussNickName);
    message->m_picUrl = row.Text(kDiscussPicUrl);
    message->m_conversationKind = kQqGroup;
  } else if (kind == kTableC2cMessages) {
    message->m_senderUin = row.Text(kUin);
    message->m_time = static_cast<double>(row.Int(kTime));
    message->m_type = static_cast<int32_t>(row.Int(kType));
    message->m_flag = static_cast<int32_t>(row.Int(kFlag));
    message->m_content = row.Text(kContent);
    message->m_conversationKind = kQqFriend;
    // Older builds kept every one-to-one chat in one table; the number told the peers apart.
    if (message->m_senderUin.empty()) message->m_senderUin = conversation.m_uin;
  } else {
    message->m_senderUin = row.Text(kSendUin);
    message->m_time = static_cast<double>(row.Int(kMsgTime));
    message->m_type = static_cast<int32_t>(row.Int(kMsgType));
    message->m_flag = static_cast<int32_t>(row.Int(kMoreFlag));
    message->m_content = row.Text(kStrMsg);
    message->m_nickName = row.Text(kNickName);
    message->m_conversationKind = kQqGroup;
  }
  message->m_conversationUin = conversation.m_uin;
  m_account.AddQQMessage(conversation, std::move(message), false);
}

void CTencentQQDB::ParseIndexRow(CppSQLite3Query& query) {
  LiveRow row(query);
  auto message = std::make_unique<DBITEM_QqChat>();
  message->m_docId = static_cast<int32_t>(row.Int(kDocId));
  message->m_msgId = row.Int(kIndexMsgId);
  message->m_senderUin = row.Text(kIndexUin);
  message->m_time = static_cast<double>(row.Int(kIndexTime));
  message->m_type = static_cast<int32_t>(row.Int(kIndexType));
  message->m_flag = static_cast<int32_t>(row.Int(kIndexFlag));
  message->m_nickName = row.Text(kIndexNickName);
  message->m_content = row.Text(kIndexContent);
  message->m_conversationUin = row.Text(kIndexConversation);
  message->m_indexDeleted = static_cast<int32_t>(row.Int(kIndexDeleted));
  const int32_t kind = m_indexStep == kTableIndexC2c ? kQqFriend : kQqGroup;
  message->m_conversationKind = kind;
  if (message->m_conversationUin.empty()) return;

  DBITEM_QqFriend* conversation = m_account.FindPartner(message->m_conversationUin);
  if (conversation == &m_account) conversation = nullptr;
  if (!conversation) {
    // The index outlived the conversation's table: a partner known only from deleted data.
    auto partner = m_account.NewPartner(message->m_conversationUin, kind);
    partner->m_orphan = 1;
    partner->m_deleted = 1;
    if (kind == kQqFriend) partner->m_c2cTable = kC2cPrefix + partner->m_uin;
    conversation = m_account.AddQQPartner(std::move(partner));
    if (!conversation) return;
  }
  m_account.AddQQMessage(*conversation, std::move(message), true);
}

void CTencentQQDB::AddTablePartners() {
  // Tables the list does not name still hold a conversation.
  for (const std::string& table : m_tables) {
    for (const char* prefix : {kC2cPrefix, kTroopPrefix, kDiscussPrefix}) {
      const std::string p(prefix);
      if (table.size() <= p.size() || table.compare(0, p.size(), p) != 0) continue;
      const std::string uin = table.substr(p.size());
      if (!IsDigits(uin)) continue;
      const bool friendTable = p == kC2cPrefix;
      auto partner = m_account.NewPartner(uin, friendTable ? kQqFriend : kQqGroup);
      (friendTable         ? partner->m_c2cTable
       : p == kTroopPrefix ? partner->m_troopTable
                           : partner->m_discussTable) = table;
      DBITEM_QqFriend* known = nullptr;
      m_account.AddQQPartner(std::move(partner), &known);
      if (known && p == kDiscussPrefix && known->m_discussTable.empty()) {
        known->m_discussTable = table;
      }
    }
  }
}

void CTencentQQDB::AddPartnerNames() {
  const auto name = [this](const std::string& uin, const std::string& shown) {
    DBITEM_QqFriend* partner = m_account.FindPartner(uin);
    if (partner && partner != &m_account && !shown.empty() && partner->m_name == partner->m_uin) {
      partner->m_name = shown;
    }
  };
  const auto eachRow = [this](const char* table, const std::function<void(const LiveRow&)>& take) {
    if (!HasTable(table)) return;
    try {
      CppSQLite3Query query = m_db->RunSelect(("SELECT * FROM " + Quoted(table) + ";").c_str());
      while (!query.AtEnd()) {
        take(LiveRow(query));
        query.NextRow();
      }
    } catch (const CppSQLite3Exception& e) {
      NoteFailure(table, e.errorMessage());
    }
  };
  eachRow(kUserSummaryTable, [&](const LiveRow& row) {
    const std::string remark = row.Text("remark");
    name(row.Text("uin"), remark.empty() ? row.Text("nick") : remark);
  });
  for (const char* table : kTroopTables) {
    eachRow(table, [&](const LiveRow& row) { name(row.Text("groupcode"), row.Text("GroupName")); });
  }
  eachRow(kDiscussListTable, [&](const LiveRow& row) { name(row.Text("uin"), row.Text("name")); });
}

void CTencentQQDB::LoadQQTable(int partner, int step) {
  if (m_mode == kRoleMessages) {
    if (step == kTableC2cList || step == kTableTroopList || step == kTableSingleC2c) {
      if (!HasTable(GetTableName(step))) return;
      ItemList none;
      LoadTable(step, none);
      return;
    }
    const auto& partners = m_account.Partners();
    if (partner < 0 || static_cast<size_t>(partner) >= partners.size()) return;
    const DBITEM_QqFriend& p = *partners[partner];
    m_currentTable = step == kTableC2cMessages     ? p.m_c2cTable
                     : step == kTableTroopMessages ? p.m_troopTable
                                                   : p.m_discussTable;
    // A listed table that is gone (a deleted chat) has nothing live; the carver may still find it.
    if (m_currentTable.empty() || !HasTable(m_currentTable)) return;
    m_currentPartner = partner;
    ItemList none;
    LoadTable(step, none);
    m_currentPartner = -1;
    m_currentTable.clear();
    return;
  }
  if (m_mode == kRoleFullText && step >= 0 && step < 3) {
    if (!HasTable(kIndexTables[step])) return;
    m_indexStep = step;
    ItemList none;
    LoadTable(step, none);
  }
}

int CTencentQQDB::Open(const std::string& path, int mode) {
  if (!CDbSqlite::Open(path, mode)) return 0;
  ListTables();
  if (mode == kRoleMessages) {
    LoadQQTable(-1, kTableC2cList);
    LoadQQTable(-1, kTableTroopList);
    AddTablePartners();
    // Older builds: one table for every one-to-one chat.
    LoadQQTable(-1, kTableSingleC2c);
    AddPartnerNames();
    // The list grows while messages name senders; only the partners known now have tables.
    const size_t count = m_account.Partners().size();
    for (size_t j = 0; j < count; ++j) {
      ThrowIfStopped(m_stop);
      const int32_t kind = m_account.Partners()[j]->m_kind;
      if (kind == kQqFriend || kind == kQqFriendAndGroup) {
        LoadQQTable(static_cast<int>(j), kTableC2cMessages);
      }
      if (kind == kQqGroup || kind == kQqFriendAndGroup) {
        LoadQQTable(static_cast<int>(j), kTableTroopMessages);
        LoadQQTable(static_cast<int>(j), kTableDiscussMessages);
      }
      if (m_addProgress) m_addProgress(1.0 / static_cast<double>(count));
    }
  } else if (mode == kRoleFullText) {
    LoadQQTable(-1, kTableIndexC2c);
    LoadQQTable(-1, kTableIndexTroop);
    LoadQQTable(-1, kTableIndexDiscuss);
  }
  return 1;
}

void CTencentQQDB::CarveQQ() {
  if (m_mode == kRoleMessages) {
    CarveMessages();
  } else if (m_mode == kRoleFullText) {
    CarveIndex();
  }
}

void CTencentQQDB::CarveIndex() {
  CTableColumns columns;
  for (const char* table : kIndexTables) {
    if (m_db && HasTable(table)) {
      columns = CTableColumns(*m_db, table);
      if (!columns.Empty()) break;
    }
  }
  // The index layout of profile 0, for an index whose tables cannot be read.
  columns.SetFallback({{kDocId, 0},
                       {kIndexMsgId, 1},
                       {kIndexUin, 2},
                       {kIndexTime, 3},
                       {kIndexType, 4},
                       {kIndexFlag, 5},
                       {kIndexNickName, 6},
                       {kIndexContent, 8},
                       {kIndexConversation, 9},
                       {kIndexDeleted, 10}});
  CarveRequest request;
  request.m_profile = kCarveProfileQqFullText;
  request.m_expectedColumns = columns.Empty() ? 0 : static_cast<int>(columns.Count());
  const int expected =
      columns.Empty() ? CarveDefaultColumns(request.m_profile) : static_cast<int>(columns.Count());
  request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != expected) return;
    const CCarvedCells cells(row, columns);
    const int64_t time = cells.Int(kIndexTime);
    const std::string content = cells.Text(kIndexContent);
    if (!PlausibleTime(time) || content.empty()) return;
    auto message = std::make_unique<DBITEM_QqChat>();
    message->m_docId = static_cast<int32_t>(row.m_rowIdKnown ? row.m_rowId : 0);
    message->m_msgId = cells.Int(kIndexMsgId);
    message->m_senderUin = cells.Text(kIndexUin);
    message->m_time = static_cast<double>(time);
    message->m_type = static_cast<int32_t>(cells.Int(kIndexType));
    message->m_flag = static_cast<int32_t>(cells.Int(kIndexFlag));
    message->m_nickName = cells.Text(kIndexNickName);
    message->m_content = content;
    message->m_conversationUin = cells.Text(kIndexConversation);
    message->m_indexDeleted = static_cast<int32_t>(cells.Int(kIndexDeleted));
    message->m_deleted = 1;
    message->m_partial = row.m_partial;
    message->m_origin = cells.Origin();
    m_account.AddCarvedRow(std::move(message));
  });
}

void CTencentQQDB::CarveMessages() {
  struct Pass {
    int profile;
    const char* prefix;
    int32_t kind;
  };
  const Pass passes[] = {{kCarveProfileQqC2cMessage, kC2cPrefix, kQqFriend},
                         {kCarveProfileQqTroopMessage, kTroopPrefix, kQqGroup}};
  for (const Pass& pass : passes) {
    const std::string live = FirstTableLike(pass.prefix);
    CTableColumns columns = m_db && !live.empty() ? CTableColumns(*m_db, live) : CTableColumns();
    // Positions the profiles were made for, for a file without a readable table of the kind.
    if (pass.kind == kQqFriend) {
      columns.SetFallback(
          {{kMsgId, 0}, {kUin, 1}, {kTime, 2}, {kType, 3}, {kFlag, 4}, {kContent, 7}});
    } else {
      columns.SetFallback(
          {{kMsgId, 0}, {kSendUin, 1}, {kMsgTime, 3}, {kMsgType, 4}, {kStrMsg, 5}, {kMoreFlag, 8}});
    }
    CarveRequest request;
    request.m_profile = pass.profile;
    request.m_expectedColumns = columns.Empty() ? 0 : static_cast<int>(columns.Count());
    const int expected =
        columns.Empty() ? CarveDefaultColumns(pass.profile) : static_cast<int>(columns.Count());
    request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
    CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
      if (static_cast<int>(row.m_cells.size()) != expected) return;
      const CCarvedCells cells(row, columns);
      auto message = std::make_unique<DBITEM_QqChat>();
      if (pass.kind == kQqFriend) {
        message->m_senderUin = cells.Text(kUin);
        message->m_time = static_cast<double>(cells.Int(kTime));
        message->m_type = static_cast<int32_t>(cells.Int(kType));
        message->m_flag = static_cast<int32_t>(cells.Int(kFlag));
        message->m_content = cells.Text(kContent);
        // The peer's number is the conversation.
        if (!IsDigits(message->m_senderUin)) return;
        message->m_conversationUin = message->m_senderUin;
      } else {
        message->m_senderUin = cells.Text(kSendUin);
        message->m_time = static_cast<double>(cells.Int(kMsgTime));
        message->m_type = static_cast<int32_t>(cells.Int(kMsgType));
        message->m_flag = static_cast<int32_t>(cells.Int(kMoreFlag));
        message->m_content = cells.Text(kStrMsg);
        message->m_nickName = cells.Text(kNickName);
      }
      if (!PlausibleTime(static_cast<int64_t>(message->m_time))) return;
      message->m_msgId = row.m_rowIdKnown ? row.m_rowId : cells.Int(kMsgId);
      message->m_picUrl = cells.Text(kPicUrl);
      message->m_conversationKind = pass.kind;
      message->m_deleted = 1;
      message->m_partial = row.m_partial;
      message->m_origin = cells.Origin();
      m_account.AddCarvedRow(std::move(message));
    });
  }
}

}  // namespace tarsen
