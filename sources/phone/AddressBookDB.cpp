// Contacts from AddressBook.sqlitedb (HomeDomain, Library/AddressBook/AddressBook.sqlitedb).
// Column facts come from the schemas of iOS 4.2.1 (ABPerson 34 columns, no search table) and iOS
// 15/16 (ABPerson 51 columns, ABPersonFullTextSearch_content 26 columns). Carved cells are
// addressed through the live table's own column order, so either generation maps correctly.
#include "sources/phone/AddressBookDB.h"

#include <algorithm>
#include <memory>

#include "carver/SqliteCarver.h"
#include "core/TextConv.h"
#include "report/ExportWriter.h"
#include "sources/phone/PhoneCommon.h"

namespace tarsen {

namespace {

const char* const kTables[] = {"ABPerson", "ABMultiValue", "ABMultiValueEntry",
                               "ABPersonFullTextSearch_content"};

constexpr const char* kEntryJoinSql =
    "SELECT ABMultiValue.record_id,ABMultiValue.property,ABMultiValueEntry.KEY,"
    "ABMultiValueEntry.value from ABMultiValue,ABMultiValueEntry "
    "where ABMultiValueEntry.parent_id=ABMultiValue.UID";

// ABMultiValue property codes.
constexpr int32_t kPropertyPhone = 3;
constexpr int32_t kPropertyEmail = 4;
constexpr int32_t kPropertyAddress = 5;
constexpr int32_t kPropertyUrl = 22;

// A person row of the 47-column table the carver profile was made for; the other generations use
// their own column count (34 on iOS 4, 51 on iOS 15 and later).
constexpr int kPersonCellsDefault = 47;
constexpr int kSearchCellsDefault = 26;

// Positions in the person table when the live table cannot tell (iOS 4 to 16 agree on these).
struct PersonCells {
  int first = 1, last = 2, middle = 3, firstPhonetic = 4, middlePhonetic = 5, lastPhonetic = 6;
  int note = 9, birthday = 11, jobTitle = 12, nickname = 13, creation = 18, modification = 19;
  int imageUri = 32;
};

struct SearchCells {
  int first = 1, last = 2, searchText = 10, phone = 17, email = 18, address = 19, url = 21;
};

std::string CellText(const CarvedRow& row, int index) {
  if (index < 0 || static_cast<size_t>(index) >= row.m_cells.size()) return std::string();
  const CarvedCell& cell = row.m_cells[static_cast<size_t>(index)];
  if (cell.m_type == 0) return std::string();
  return SanitizeUtf8(cell.m_text);
}

std::string Text(CppSQLite3Query& query, const char* name) {
  return Utf8ToWide(ColumnText(query, name));
}

std::string CsvField(const std::string& text) { return CsvSafeField(text); }

}  // namespace

CAddressBookDB::CAddressBookDB(CFileListDB* manifest) : m_manifest(manifest) {}

CAddressBookDB::~CAddressBookDB() {
  for (DBITEM_AdrBFriend* contact : m_pendingSearch) delete contact;
  for (DBITEM_AdrBFriend* contact : m_contactList) delete contact;
}

std::string CAddressBookDB::GetTableName(int index) {
  if (m_mode != 0 || index < 0 || index > kTableSearchContent) return std::string();
  return kTables[index];
}

void CAddressBookDB::ApplyDisplayName(DBITEM_AdrBFriend& contact) const {
  if (!contact.m_nickname.empty()) {
    contact.m_displayName = contact.m_nickname;
  } else if (!contact.m_last.empty() || !contact.m_first.empty()) {
    contact.m_displayName = contact.m_last + contact.m_first;
  } else {
    contact.m_displayName = PhoneLangText("UnknownContacts");
  }
}

std::string CAddressBookDB::ContactKey(const DBITEM_AdrBFriend& contact) {
  return contact.m_firstPhonetic + contact.m_first + contact.m_last;
}

void CAddressBookDB::StoreMultiValue(DBITEM_AdrBFriend& contact, int32_t property, int64_t index,
                                     const std::string& value) {
  if (index < 0 || index > 15) return;
  contact.m_multiValues[property][static_cast<size_t>(index)] = value;
}

void CAddressBookDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (m_mode == 0 && kind == kTablePerson) {
    auto contact = std::make_unique<DBITEM_AdrBFriend>();
    contact->m_rowId = static_cast<int32_t>(TextToInt64(ColumnText(query, "ROWID")));
    contact->m_first = Text(query, "First");
    contact->m_last = Text(query, "Last");
    contact->m_middle = Text(query, "Middle");
    contact->m_firstPhonetic = Text(query, "FirstPhonetic");
    contact->m_middlePhonetic = Text(query, "MiddlePhonetic");
    contact->m_lastPhonetic = Text(query, "LastPhonetic");
    contact->m_note = Text(query, "Note");
    contact->m_birthday = Text(query, "Birthday");
    contact->m_jobTitle = Text(query, "JobTitle");
    contact->m_nickname = Text(query, "Nickname");
    ApplyDisplayName(*contact);
    contact->m_creationDate = static_cast<int32_t>(TextToInt64(ColumnText(query, "CreationDate")));
    contact->m_modificationDate = TextToInt64(ColumnText(query, "ModificationDate"));
    contact->m_time = AppleSecondsToUnix(static_cast<double>(contact->m_modificationDate));
    contact->m_imageUri = Text(query, "ImageURI");
    out = contact.release();
  } else if (m_mode == 0 && kind == kTableMultiValue) {
    auto found = m_rowIndex.find(static_cast<int32_t>(TextToInt64(ColumnText(query, "record_id"))));
    if (found != m_rowIndex.end()) {
      DBITEM_AdrBFriend& contact = *found->second;
      std::string value = Text(query, "value");
      int32_t property = static_cast<int32_t>(TextToInt64(ColumnText(query, "property")));
      if (property == kPropertyPhone) {
        std::string phone = RemoveNoBreakSpaces(value);
        if (contact.m_firstPhonetic.empty()) contact.m_firstPhonetic = phone;
        contact.m_phones.push_back(std::move(phone));
      } else if (property == kPropertyEmail) {
        contact.m_email = value;
      } else if (property == kPropertyUrl) {
        contact.m_webAddress = value;
      } else {
        StoreMultiValue(contact, property, TextToInt64(ColumnText(query, "identifier")), value);
      }
    }
  } else if (m_mode == 0 && kind == kTableMultiValueEntry) {
    auto found = m_rowIndex.find(static_cast<int32_t>(TextToInt64(query.FieldText(0))));
    if (found != m_rowIndex.end()) {
      StoreMultiValue(*found->second, static_cast<int32_t>(TextToInt64(query.FieldText(1))),
                      TextToInt64(query.FieldText(2)), Utf8ToWide(query.FieldText(3)));
    }
  }
  CDbSqlite::ParseRow(kind, out, query);
}

int CAddressBookDB::Open(const std::string& path, int mode) {
  if (!CDbSqlite::Open(path, mode)) return 0;
  if (mode != 0) return 1;

  ItemList people;
  LoadTable(kTablePerson, people);
  m_contactList.reserve(people.size());
  for (BaseItem* item : people) m_contactList.push_back(static_cast<DBITEM_AdrBFriend*>(item));
  m_liveCount = static_cast<int>(m_contactList.size());
  for (DBITEM_AdrBFriend* contact : m_contactList) m_rowIndex[contact->m_rowId] = contact;

  ItemList none;
  LoadTable(kTableMultiValue, none);
  // Address parts live in ABMultiValueEntry, so the entries are read before the address is taken
  // from them; reading them afterwards would leave every live address empty.
  RunQuery(kTableMultiValueEntry, kEntryJoinSql, none);
  for (DBITEM_AdrBFriend* contact : m_contactList) {
    m_keyIndex[ContactKey(*contact)] = contact;
    for (const std::string& phone : contact->m_phones) m_phoneIndex[phone] = contact;
    auto address = contact->m_multiValues.find(kPropertyAddress);
    if (contact->m_address.empty() && address != contact->m_multiValues.end()) {
      // The parts (street, ZIP, city, ...) are entries keyed by ABMultiValueEntryKey; a single
      // entry would be one part only, so the address is all of them in key order.
      for (const std::string& part : address->second) {
        if (part.empty()) continue;
        if (!contact->m_address.empty()) contact->m_address += ' ';
        contact->m_address += part;
      }
    }
  }

  CarvePersons();
  CarveSearchRows();
  for (size_t i = m_pendingSearch.size(); i-- > 0;) {
    DBITEM_AdrBFriend* contact = m_pendingSearch[i];
    std::string key = ContactKey(*contact);
    if (m_keyIndex.count(key) || AbsorbSearchRow(*contact, m_pendingSearchPhones[i])) {
      delete contact;
      continue;
    }
    m_contactList.insert(m_contactList.begin(), contact);
    m_rowIndex[contact->m_rowId] = contact;
    m_keyIndex[key] = contact;
  }
  m_pendingSearch.clear();
  m_pendingSearchPhones.clear();
  return 1;
}

void CAddressBookDB::CarvePersons() {
  std::vector<std::string> columns;
  if (m_db) columns = ReadTableColumns(*m_db, kTables[kTablePerson]);
  int expected = columns.empty() ? kPersonCellsDefault : static_cast<int>(columns.size());
  PersonCells at;
  at.first = ColumnPosition(columns, "First", at.first);
  at.last = ColumnPosition(columns, "Last", at.last);
  at.middle = ColumnPosition(columns, "Middle", at.middle);
  at.firstPhonetic = ColumnPosition(columns, "FirstPhonetic", at.firstPhonetic);
  at.middlePhonetic = ColumnPosition(columns, "MiddlePhonetic", at.middlePhonetic);
  at.lastPhonetic = ColumnPosition(columns, "LastPhonetic", at.lastPhonetic);
  at.note = ColumnPosition(columns, "Note", at.note);
  at.birthday = ColumnPosition(columns, "Birthday", at.birthday);
  at.jobTitle = ColumnPosition(columns, "JobTitle", at.jobTitle);
  at.nickname = ColumnPosition(columns, "Nickname", at.nickname);
  at.creation = ColumnPosition(columns, "CreationDate", at.creation);
  at.modification = ColumnPosition(columns, "ModificationDate", at.modification);
  at.imageUri = ColumnPosition(columns, "ImageURI", at.imageUri);

  std::vector<DBITEM_AdrBFriend*> carved;
  CarveRequest request;
  request.m_profile = kCarveProfileContact;
  request.m_expectedColumns = expected;
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != expected) return;
    int32_t rowId = static_cast<int32_t>(TextToInt64(row.m_cells[0].m_text.c_str()));
    auto known = m_rowIndex.find(rowId);
    // The row id is read from the bytes in front of the record, which a freeblock header may
    // have overwritten; a row is the known person only when the names and creation time agree.
    if (known != m_rowIndex.end() && known->second->m_first == CellText(row, at.first) &&
        known->second->m_last == CellText(row, at.last) &&
        known->second->m_nickname == CellText(row, at.nickname) &&
        known->second->m_creationDate ==
            static_cast<int32_t>(TextToInt64(CellText(row, at.creation).c_str()))) {
      return;
    }
    if (known != m_rowIndex.end()) rowId = -1;
    auto contact = std::make_unique<DBITEM_AdrBFriend>();
    contact->m_rowId = rowId;
    contact->m_first = CellText(row, at.first);
    contact->m_last = CellText(row, at.last);
    contact->m_middle = CellText(row, at.middle);
    contact->m_firstPhonetic = CellText(row, at.firstPhonetic);
    contact->m_middlePhonetic = CellText(row, at.middlePhonetic);
    contact->m_lastPhonetic = CellText(row, at.lastPhonetic);
    contact->m_note = CellText(row, at.note);
    contact->m_birthday = CellText(row, at.birthday);
    contact->m_jobTitle = CellText(row, at.jobTitle);
    contact->m_nickname = CellText(row, at.nickname);
    ApplyDisplayName(*contact);
    contact->m_creationDate = static_cast<int32_t>(TextToInt64(CellText(row, at.creation).c_str()));
    contact->m_modificationDate = TextToInt64(CellText(row, at.modification).c_str());
    contact->m_time = AppleSecondsToUnix(static_cast<double>(contact->m_modificationDate));
    contact->m_imageUri = CellText(row, at.imageUri);
    contact->m_deleted = 1;
    contact->m_origin = OriginOf(row);
    if (rowId >= 0) m_rowIndex[rowId] = contact.get();
    carved.push_back(contact.release());
  });
  // Each carved person goes to the front, so the last one found ends up first.
  m_contactList.insert(m_contactList.begin(), carved.rbegin(), carved.rend());
}

void CAddressBookDB::CarveSearchRows() {
  std::vector<std::string> columns;
  if (m_db) columns = ReadTableColumns(*m_db, kTables[kTableSearchContent]);
  int expected = columns.empty() ? kSearchCellsDefault : static_cast<int>(columns.size());
  SearchCells at;
  at.first = ColumnPosition(columns, "c0First", at.first);
  at.last = ColumnPosition(columns, "c1Last", at.last);
  at.searchText = ColumnPosition(columns, "c9Note", at.searchText);
  at.phone = ColumnPosition(columns, "c16Phone", at.phone);
  at.email = ColumnPosition(columns, "c17Email", at.email);
  at.address = ColumnPosition(columns, "c18Address", at.address);
  at.url = ColumnPosition(columns, "c20URL", at.url);

  CarveRequest request;
  request.m_profile = kCarveProfileContactSearch;
  request.m_expectedColumns = expected;
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != expected) return;
    auto contact = std::make_unique<DBITEM_AdrBFriend>();
    contact->m_rowId = static_cast<int32_t>(row.m_rowIdKnown ? row.m_rowId : row.m_cells[0].Int());
    contact->m_first = CellText(row, at.first);
    contact->m_last = CellText(row, at.last);
    contact->m_searchText = CellText(row, at.searchText);
    // The search column lists a number in several spellings separated by spaces; a first piece
    // of more than four characters is the number as the user typed it.
    std::string phones = CellText(row, at.phone);
    contact->m_firstPhonetic = phones;
    std::string plain = RemoveNoBreakSpaces(phones);
    std::string first = plain.substr(0, plain.find(' '));
    if (CountCodePoints(first) > 4) contact->m_firstPhonetic = first;
    contact->m_email = CellText(row, at.email);
    contact->m_address = CellText(row, at.address);
    contact->m_webAddress = CellText(row, at.url);
    contact->m_displayName = contact->m_last + contact->m_first;
    if (contact->m_displayName.empty()) contact->m_displayName = PhoneLangText("UnknownContacts");
    contact->m_deleted = 1;
    contact->m_origin = OriginOf(row);
    m_pendingSearch.push_back(contact.release());
    m_pendingSearchPhones.push_back(plain);
  });
}

// The contact key only matches when the search row's phone text begins with the number exactly as
// the person row stores it; numbers typed with spaces ("+1 555-000-1111") never do, and every live
// person would come back as a deleted one. A search row is therefore also the search row of a
// person with the same names when one of that person's numbers appears in its phone text; a carved
// person (which has no numbers of its own) takes over the row's numbers and addresses instead.
bool CAddressBookDB::AbsorbSearchRow(DBITEM_AdrBFriend& carved, const std::string& phoneText) {
  for (DBITEM_AdrBFriend* known : m_contactList) {
    if (known->m_first != carved.m_first || known->m_last != carved.m_last) continue;
    if (known->m_deleted && known->m_searchText.empty() && known->m_phones.empty() &&
        known->m_email.empty()) {
      if (known->m_firstPhonetic.empty()) known->m_firstPhonetic = carved.m_firstPhonetic;
      known->m_email = carved.m_email;
      if (known->m_address.empty()) known->m_address = carved.m_address;
      if (known->m_webAddress.empty()) known->m_webAddress = carved.m_webAddress;
      known->m_searchText = carved.m_searchText.empty() ? " " : carved.m_searchText;
      return true;
    }
    if (known->m_deleted) continue;
    if (known->m_phones.empty() && phoneText.empty()) return true;
    for (const std::string& phone : known->m_phones) {
      if (!phone.empty() && phoneText.find(phone) != std::string::npos) return true;
    }
  }
  return false;
}

const DBITEM_AdrBFriend* CAddressBookDB::FindContactByPhone(const std::string& phone) const {
  std::string_view key = phone;
  if (key.starts_with("+86")) key.remove_prefix(3);
  auto found = m_phoneIndex.find(std::string(key));
  return found == m_phoneIndex.end() ? nullptr : found->second;
}

int ExportContactsCsv(CExportWriter& writer, const std::vector<DBITEM_AdrBFriend*>& contacts) {
  BeginList(writer, static_cast<int>(contacts.size()));
  WriteHeader(writer.LangText("ExportHeadAddrBook") + "\r\n", writer);
  for (const DBITEM_AdrBFriend* contact : contacts) {
    std::string line = CsvField(contact->m_displayName) + "," + CsvField(contact->m_firstPhonetic);
    // Numbers 2 to 6; always five fields so that the columns line up.
    for (size_t i = 1; i <= 5; ++i) {
      line += ",";
      if (i < contact->m_phones.size()) line += CsvField(contact->m_phones[i]);
    }
    line += "," + CsvField(contact->m_email) + ",,," + CsvField(contact->m_webAddress) + "," +
            CsvField(contact->m_nameField1);
    line += "," + CsvField(contact->m_nameField2) + "," + CsvField(contact->m_jobTitle) + ",," +
            CsvField(contact->m_address) + "\r\n";
    WriteLine(0, line, writer, contact->m_deleted);
  }
  return 1;
}

}  // namespace tarsen
