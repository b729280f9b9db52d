// Friend table facts (WCDB_Contact.sqlite): 13 columns in 2018 builds, 14 with
// _packed_DBContactTable in 2021, 17 with dbContactOpenIM, extFlag and openIMAppid later; userName
// is the text primary key. Builds that list userName last carve with their own profile.
#include "sources/wechat/TencentWXDB.h"

#include <cstring>
#include <memory>

#include "carver/SqliteCarver.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "sources/common/SourceKit.h"
#include "sources/wechat/WxLocalUser.h"

namespace tarsen {
namespace {

constexpr const char* kFriendTable = "Friend";
constexpr const char* kUserName = "userName";
constexpr const char* kType = "type";
constexpr const char* kCertificationFlag = "certificationFlag";
constexpr const char* kImgStatus = "imgStatus";
constexpr const char* kExtFlag = "extFlag";
constexpr const char* kEncodeUserName = "encodeUserName";
constexpr const char* kOpenImAppId = "openIMAppid";
constexpr const char* kRemark = "dbContactRemark";
constexpr const char* kHeadImage = "dbContactHeadImage";
constexpr const char* kProfile = "dbContactProfile";
constexpr const char* kSocial = "dbContactSocial";
constexpr const char* kChatRoom = "dbContactChatRoom";
constexpr const char* kBrand = "dbContactBrand";

// A value for a named column, from a live row or a carved one.
template <typename Source>
void FillContact(DBITEM_WxFriend& contact, const Source& read) {
  contact.m_userName = read.Text(kUserName);
  contact.m_type = static_cast<int32_t>(read.Int(kType));
  contact.m_certificationFlag = static_cast<int32_t>(read.Int(kCertificationFlag));
  contact.m_imgStatus = static_cast<int32_t>(read.Int(kImgStatus));
  contact.m_extFlag = static_cast<int32_t>(read.Int(kExtFlag));
  contact.m_encodeUserName = read.Text(kEncodeUserName);
  contact.m_openImAppId = read.Text(kOpenImAppId);
  contact.m_remarkBlob = read.Bytes(kRemark);
  contact.m_headImageBlob = read.Bytes(kHeadImage);
  contact.m_profileBlob = read.Bytes(kProfile);
  contact.m_socialBlob = read.Bytes(kSocial);
  contact.m_chatRoomBlob = read.Bytes(kChatRoom);
  // The brand column is read as text up to its first zero byte.
  const std::string brand = read.Bytes(kBrand);
  contact.m_brand = SanitizeUtf8(std::string_view(brand.c_str(), std::strlen(brand.c_str())));
}

class LiveRow {
 public:
  explicit LiveRow(CppSQLite3Query& query) : m_query(query) {}
  std::string Text(const char* name) const { return SanitizeUtf8(Raw(name)); }
  int64_t Int(const char* name) const {
    const char* text = ColumnText(m_query, name);
    return text ? TextToInt64(text) : 0;
  }
  std::string Bytes(const char* name) const { return Raw(name); }

 private:
  std::string Raw(const char* name) const {
    const int index = m_query.FieldIndex(name);
    if (index < 0) return std::string();
    int length = 0;
    const unsigned char* bytes = m_query.FieldBlob(index, length);
    return bytes && length > 0 ? std::string(reinterpret_cast<const char*>(bytes), length)
                               : std::string();
  }
  CppSQLite3Query& m_query;
};

class CarvedRowCells {
 public:
  explicit CarvedRowCells(const CCarvedCells& cells) : m_cells(cells) {}
  std::string Text(const char* name) const { return m_cells.Text(name); }
  int64_t Int(const char* name) const { return m_cells.Int(name); }
  std::string Bytes(const char* name) const { return std::string(m_cells.Bytes(name)); }

 private:
  const CCarvedCells& m_cells;
};

}  // namespace

std::string CTencentWXDB::GetTableName(int index) {
  if (m_mode == kRoleContacts && index == kTableFriend) return kFriendTable;
  return MessageTableName(m_mode, index);
}

void CTencentWXDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (m_mode == kRoleContacts && kind == kTableFriend) {
    if (m_account.m_friendColumns.empty()) {
      for (int i = 0; i < query.FieldCount(); ++i) {
        const char* name = query.FieldName(i);
        m_account.m_friendColumns.emplace_back(name ? name : "");
      }
    }
    auto contact = std::make_unique<DBITEM_WxFriend>();
    FillContact(*contact, LiveRow(query));
    m_account.AddContact(std::move(contact), -1, true);
    return;
  }
  if (m_mode != kRoleContacts && kind >= 0) {
    ParseMessageRow(kind, out, query);
    return;
  }
  CDbSqlite::ParseRow(kind, out, query);
}

int CTencentWXDB::Open(const std::string& path, int mode) {
  if (!CDbSqlite::Open(path, mode)) return 0;
  if (mode != kRoleContacts) return OpenMessageRole();
  ItemList none;
  LoadTable(kTableFriend, none);
  ThrowIfStopped(m_stop);
  CarveContacts();
  return 1;
}

void CTencentWXDB::CarveContacts() {
  // The schema names the columns even when every row was deleted; the first live row is the
  // fallback for a schema that cannot be read.
  CTableColumns columns = m_db ? CTableColumns(*m_db, kFriendTable) : CTableColumns();
  std::vector<std::string> names = columns.Names();
  if (names.empty()) names = m_account.m_friendColumns;
  if (m_account.m_friendColumns.empty()) m_account.m_friendColumns = names;
  if (names.empty()) return;
  if (columns.Empty()) {
    for (size_t i = 0; i < names.size(); ++i) {
      // Only used when the live table could not be probed.
      columns.SetFallback({{names[i].c_str(), static_cast<int>(i)}});
    }
  }
  const bool nameLast = names.back() == kUserName;
  const int expected = static_cast<int>(names.size());

  std::vector<std::unique_ptr<DBITEM_WxFriend>> found;
  CarveRequest request;
  request.m_profile = nameLast ? kCarveProfileWxContactUserNameLast : kCarveProfileWxContact;
  request.m_expectedColumns = expected;
  request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  const int status = CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    const CCarvedCells cells(row, columns);
    // Freeing a cell overwrites the start of its header; when the user name's type was there
    // the walk reads the column as NULL, and a row without its name identifies nobody.
    const CarvedCell* name = cells.Cell(kUserName);
    if (!name || name->m_type != kCellText) return;
    auto contact = std::make_unique<DBITEM_WxFriend>();
    FillContact(*contact, CarvedRowCells(cells));
    if (contact->m_userName.empty()) return;
    contact->m_origin = cells.Origin();
    found.push_back(std::move(contact));
  });
  if (status != kCarveOk)
    NoteFailure(kFriendTable, "carving failed with status " + std::to_string(status));
  for (auto& contact : found) {
    // A row of a live contact, or a second copy of one carved before, adds nothing.
    if (m_account.FindContact(contact->m_userName)) continue;
    contact->m_deleted = 1;
    m_account.AddContact(std::move(contact), kWxOrphan, false);
  }
}

}  // namespace tarsen
