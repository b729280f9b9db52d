// Contacts from AddressBook.sqlitedb (HomeDomain, Library/AddressBook/AddressBook.sqlitedb).
// Column facts come from the schemas of iOS 4.2.1 (ABPerson 34 columns, no search table) and iOS
// 15/16 (ABPerson 51 columns, ABPersonFullTextSearch_content 26 columns). Carved cells are
// addressed through the live table's own column order, so either generation maps correctly.
#include "sources/phone/AddressBookDB.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "carver/SqliteCarver.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "report/RecordColumns.h"
#include "sources/common/LiveVersions.h"
#include "sources/common/SourceKit.h"
#include "sources/phone/PhoneNumbers.h"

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

std::string Text(CppSQLite3Query& query, const char* name) {
  return Utf8ToWide(ColumnText(query, name));
}

// Han, kana and hangul: scripts whose names are written without a space between family and
// given name.
bool HasCjk(std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF)) {
      return true;
    }
  }
  return false;
}

// Family name first, as the contact list has always shown them: "张三", "Hickman Josh".
std::string JoinNames(const std::string& last, const std::string& first) {
  if (last.empty() || first.empty() || HasCjk(last) || HasCjk(first)) return last + first;
  return last + " " + first;
}

// What a card says in the text columns both reads give alike (a real such as the birthday reads
// differently through the live query and from the record's bytes).
uint64_t CardContent(const DBITEM_AdrBFriend& c) {
  return ContentHash(
      {c.m_first, c.m_last, c.m_middle, c.m_nickname, c.m_organization, c.m_jobTitle, c.m_note});
}
uint64_t CarvedCardContent(const CCarvedCells& cells) {
  return ContentHash({cells.Text("First"), cells.Text("Last"), cells.Text("Middle"),
                      cells.Text("Nickname"), cells.Text("Organization"), cells.Text("JobTitle"),
                      cells.Text("Note")});
}

}  // namespace

CAddressBookDB::CAddressBookDB(CFileListDB* manifest) : m_manifest(manifest) {}

CAddressBookDB::~CAddressBookDB() = default;

std::string CAddressBookDB::GetTableName(int index) {
  if (m_mode != 0 || index < 0 || index > kTableSearchContent) return std::string();
  return kTables[index];
}

void CAddressBookDB::ApplyDisplayName(DBITEM_AdrBFriend& contact) const {
  if (!contact.m_nickname.empty()) {
    contact.m_displayName = contact.m_nickname;
  } else if (!contact.m_last.empty() || !contact.m_first.empty()) {
    contact.m_displayName = JoinNames(contact.m_last, contact.m_first);
  } else if (!contact.m_organization.empty()) {
    contact.m_displayName = contact.m_organization;
  } else {
    contact.m_displayName = LangText("UnknownContacts");
    contact.m_nameUnknown = true;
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
    auto* contact = m_arena.Make<DBITEM_AdrBFriend>();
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
    contact->m_organization = Text(query, "Organization");
    ApplyDisplayName(*contact);
    contact->m_creationDate = static_cast<int32_t>(TextToInt64(ColumnText(query, "CreationDate")));
    contact->m_modificationDate = TextToInt64(ColumnText(query, "ModificationDate"));
    contact->m_time = AppleSecondsToUnix(static_cast<double>(contact->m_modificationDate));
    contact->m_imageUri = Text(query, "ImageURI");
    out = contact;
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

  ThrowIfStopped(m_stop);
  ItemList none;
  LoadTable(kTableMultiValue, none);
  // Address parts live in ABMultiValueEntry, so the entries are read before the address is taken
  // from them; reading them afterwards would leave every live address empty.
  RunQuery(kTableMultiValueEntry, kEntryJoinSql, none);
  for (DBITEM_AdrBFriend* contact : m_contactList) {
    m_keyIndex[ContactKey(*contact)] = contact;
    for (const std::string& phone : contact->m_phones) IndexPhone(phone, contact);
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
    std::string key = ContactKey(*m_pendingSearch[i]);
    if (m_keyIndex.count(key) || AbsorbSearchRow(*m_pendingSearch[i], m_pendingSearchPhones[i])) {
      continue;
    }
    DBITEM_AdrBFriend* contact = m_arena.Adopt(std::move(m_pendingSearch[i]));
    m_contactList.insert(m_contactList.begin(), contact);
    m_rowIndex[contact->m_rowId] = contact;
    m_keyIndex[key] = contact;
  }
  m_pendingSearch.clear();
  m_pendingSearchPhones.clear();
  return 1;
}

void CAddressBookDB::CarvePersons() {
  CTableColumns columns = m_db ? CTableColumns(*m_db, kTables[kTablePerson]) : CTableColumns();
  const int expected = columns.Empty() ? kPersonCellsDefault : static_cast<int>(columns.Count());
  // Positions iOS 4 to 16 agree on, for a person table whose schema cannot be read.
  columns.SetFallback({{"First", 1},
                       {"Last", 2},
                       {"Middle", 3},
                       {"FirstPhonetic", 4},
                       {"MiddlePhonetic", 5},
                       {"LastPhonetic", 6},
                       {"Organization", 7},
                       {"Note", 9},
                       {"Birthday", 11},
                       {"JobTitle", 12},
                       {"Nickname", 13},
                       {"CreationDate", 18},
                       {"ModificationDate", 19},
                       {"ImageURI", 32}});

  std::unordered_multimap<int32_t, const DBITEM_AdrBFriend*> liveByCreation;
  for (const DBITEM_AdrBFriend* contact : m_contactList)
    if (!contact->m_deleted) liveByCreation.emplace(contact->m_creationDate, contact);

  std::vector<DBITEM_AdrBFriend*> carved;
  CarveRequest request;
  request.m_profile = kCarveProfileContact;
  request.m_expectedColumns = expected;
  request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != expected) return;
    const CCarvedCells cells(row, columns);
    int32_t rowId = static_cast<int32_t>(TextToInt64(row.m_cells[0].m_text.c_str()));
    auto known = m_rowIndex.find(rowId);
    const int32_t creation = static_cast<int32_t>(TextToInt64(cells.Text("CreationDate").c_str()));
    // The row id is read from the bytes in front of the record, which a freeblock header may
    // have overwritten; a row is the known person only when the creation time agrees too (an
    // edit keeps it). Without the row id, the creation time and a name in common tell the
    // person. With what the card says unchanged it is that person's row again; else it is the
    // card as it read before the edit, unless its body was partly overwritten.
    const DBITEM_AdrBFriend* person = nullptr;
    if (known != m_rowIndex.end() && !known->second->m_deleted &&
        known->second->m_creationDate == creation) {
      person = known->second;
    } else if (creation != 0) {
      const std::string first = cells.Text("First"), last = cells.Text("Last");
      auto [from, to] = liveByCreation.equal_range(creation);
      for (auto it = from; it != to && !person; ++it) {
        const DBITEM_AdrBFriend& c = *it->second;
        if ((!first.empty() && c.m_first == first) || (!last.empty() && c.m_last == last))
          person = &c;
      }
    }
    const bool samePerson = person != nullptr;
    if (samePerson && (row.m_partial || CardContent(*person) == CarvedCardContent(cells))) return;
    if (known != m_rowIndex.end()) rowId = -1;
    auto* contact = m_arena.Make<DBITEM_AdrBFriend>();
    contact->m_rowId = rowId;
    contact->m_first = cells.Text("First");
    contact->m_last = cells.Text("Last");
    contact->m_middle = cells.Text("Middle");
    contact->m_firstPhonetic = cells.Text("FirstPhonetic");
    contact->m_middlePhonetic = cells.Text("MiddlePhonetic");
    contact->m_lastPhonetic = cells.Text("LastPhonetic");
    contact->m_note = cells.Text("Note");
    contact->m_birthday = cells.Text("Birthday");
    contact->m_jobTitle = cells.Text("JobTitle");
    contact->m_nickname = cells.Text("Nickname");
    contact->m_organization = cells.Text("Organization");
    ApplyDisplayName(*contact);
    contact->m_creationDate = creation;
    contact->m_modificationDate = TextToInt64(cells.Text("ModificationDate").c_str());
    contact->m_time = AppleSecondsToUnix(static_cast<double>(contact->m_modificationDate));
    contact->m_imageUri = cells.Text("ImageURI");
    contact->m_deleted = 1;
    if (samePerson) MarkEarlierVersion(*contact);
    contact->m_origin = cells.Origin();
    if (rowId >= 0) m_rowIndex[rowId] = contact;
    carved.push_back(contact);
  });
  // Each carved person goes to the front, so the last one found ends up first.
  m_contactList.insert(m_contactList.begin(), carved.rbegin(), carved.rend());
}

void CAddressBookDB::CarveSearchRows() {
  CTableColumns columns =
      m_db ? CTableColumns(*m_db, kTables[kTableSearchContent]) : CTableColumns();
  const int expected = columns.Empty() ? kSearchCellsDefault : static_cast<int>(columns.Count());
  columns.SetFallback({{"c0First", 1},
                       {"c1Last", 2},
                       {"c6Organization", 7},
                       {"c9Note", 10},
                       {"c16Phone", 17},
                       {"c17Email", 18},
                       {"c18Address", 19},
                       {"c20URL", 21}});

  CarveRequest request;
  request.m_profile = kCarveProfileContactSearch;
  request.m_expectedColumns = expected;
  request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != expected) return;
    const CCarvedCells cells(row, columns);
    auto contact = std::make_unique<DBITEM_AdrBFriend>();
    contact->m_rowId = static_cast<int32_t>(row.m_rowIdKnown ? row.m_rowId : row.m_cells[0].Int());
    contact->m_first = cells.Text("c0First");
    contact->m_last = cells.Text("c1Last");
    contact->m_searchText = cells.Text("c9Note");
    // The search column lists a number in several spellings separated by spaces; a first piece
    // of more than four characters is the number as the user typed it.
    std::string phones = cells.Text("c16Phone");
    contact->m_firstPhonetic = phones;
    std::string plain = RemoveNoBreakSpaces(phones);
    std::string first = plain.substr(0, plain.find(' '));
    if (CountCodePoints(first) > 4) contact->m_firstPhonetic = first;
    contact->m_email = cells.Text("c17Email");
    contact->m_address = cells.Text("c18Address");
    contact->m_webAddress = cells.Text("c20URL");
    contact->m_organization = cells.Text("c6Organization");
    ApplyDisplayName(*contact);
    contact->m_deleted = 1;
    contact->m_origin = cells.Origin();
    m_pendingSearch.push_back(std::move(contact));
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

void CAddressBookDB::IndexPhone(const std::string& phone, DBITEM_AdrBFriend* contact) {
  m_phoneIndex[phone] = contact;
  const PhoneNumberKey key = ReadPhoneNumber(phone, m_region);
  if (!key.international.empty()) {
    m_internationalIndex[key.international] = contact;
    m_nationalIndex[key.national] = contact;
  } else if (!key.national.empty()) {
    m_countrylessIndex[key.national] = contact;
  }
}

const DBITEM_AdrBFriend* CAddressBookDB::FindContactByPhone(const std::string& phone) const {
  return FindContactByPhone(phone, m_region);
}

const DBITEM_AdrBFriend* CAddressBookDB::FindContactByPhone(const std::string& phone,
                                                            const std::string& region) const {
  auto look = [](const std::map<std::string, DBITEM_AdrBFriend*>& index,
                 const std::string& key) -> const DBITEM_AdrBFriend* {
    if (key.empty()) return nullptr;
    auto found = index.find(key);
    return found == index.end() ? nullptr : found->second;
  };
  if (const DBITEM_AdrBFriend* same = look(m_phoneIndex, phone)) return same;
  const PhoneNumberKey key = ReadPhoneNumber(phone, region.empty() ? m_region : region);
  if (!key.international.empty()) {
    if (const DBITEM_AdrBFriend* found = look(m_internationalIndex, key.international)) {
      return found;
    }
    return look(m_countrylessIndex, key.national);
  }
  if (const DBITEM_AdrBFriend* found = look(m_countrylessIndex, key.national)) return found;
  return look(m_nationalIndex, key.national);
}

const RecordKind& ContactRecordKind() {
  using C = const DBITEM_AdrBFriend&;
  auto text = [](std::string (*get)(C)) {
    return [get](const BaseItem& r, const ColumnContext&) -> CellValue {
      return get(static_cast<C>(r));
    };
  };
  // Numbers 2 to 6 of the person; a column each, so that the columns line up.
  auto phone = [](size_t i) {
    return [i](const BaseItem& r, const ColumnContext&) -> CellValue {
      const auto& phones = static_cast<C>(r).m_phones;
      return i < phones.size() ? phones[i] : std::string();
    };
  };
  auto blank = [](const BaseItem&, const ColumnContext&) -> CellValue { return std::string(); };
  static const RecordKind kKind = {
      "ExportHeadAddrBook",
      {
          {"name", ColumnType::kField, text([](C c) { return c.m_displayName; }),
           kInTable | kInShow},
          // Scripts get null rather than the "unknown contact" text of the export's language.
          {"name", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const auto& contact = static_cast<C>(r);
             if (contact.m_nameUnknown) return {};
             return contact.m_displayName;
           },
           kInJson},
          {"phone", ColumnType::kField, text([](C c) { return c.m_firstPhonetic; })},
          {"phone2", ColumnType::kField, phone(1), kInTable | kInJson},
          {"phone3", ColumnType::kField, phone(2), kInTable | kInJson},
          {"phone4", ColumnType::kField, phone(3), kInTable | kInJson},
          {"phone5", ColumnType::kField, phone(4), kInTable | kInJson},
          {"phone6", ColumnType::kField, phone(5), kInTable | kInJson},
          {"email", ColumnType::kField, text([](C c) { return c.m_email; })},
          {"", ColumnType::kField, blank, kInTable},
          {"", ColumnType::kField, blank, kInTable},
          {"web", ColumnType::kField, text([](C c) { return c.m_webAddress; }), kInTable | kInJson},
          {"", ColumnType::kField, blank, kInTable},
          {"", ColumnType::kField, blank, kInTable},
          {"job_title", ColumnType::kField, text([](C c) { return c.m_jobTitle; }),
           kInTable | kInJson},
          {"", ColumnType::kField, blank, kInTable},
          {"address", ColumnType::kField, text([](C c) { return c.m_address; }),
           kInTable | kInJson},
          {"nickname", ColumnType::kField, text([](C c) { return c.m_nickname; }),
           kInJson | kInShow},
          {"note", ColumnType::kText, text([](C c) { return c.m_note; }), kInJson | kInShow},
          {"organization", ColumnType::kField, text([](C c) { return c.m_organization; }),
           kInTable | kInJson | kInShow},
      }};
  return kKind;
}

}  // namespace tarsen
