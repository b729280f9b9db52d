// The profile table. Each row names its profile by the number's constant; the column rules are
// written as they read: column list, then the classes allowed there. Fields a row leaves out keep
// the defaults of ProfileRow, the habits of most tables.
#include "carver/CarveProfiles.h"

#include <initializer_list>
#include <stdexcept>

namespace tarsen::carve {
namespace {

constexpr uint16_t kIntSmall =
    kClassI8 | kClassI16 | kClassI24 | kClassI32 | kClassZero | kClassOne;
constexpr uint16_t kTextAny = kClassText | kClassText36;
constexpr uint16_t kIntAny = kIntSmall | kClassI48 | kClassI64;

struct Rule {
  std::initializer_list<int> columns;
  uint16_t classes;
};

struct ProfileRow {
  int number = -1;  // the row's own profile number, checked against its place
  int defaultColumns = 0;
  std::initializer_list<int> firstTypes{};
  int window = 6;
  int startColumn = 1;
  uint16_t otherColumns = kClassAny;  // columns the rules do not name
  std::initializer_list<Rule> rules{};
  WalkStart walkStart = WalkStart::kAtMatch;
  bool textTypeBeforeMatch = false;
  bool readsRowId = false;
  bool dropsTextWithZero = false;
  ShorterLayout shorter{};
  ColumnRuleHook columnRule = nullptr;
  std::array<int, 2> uuidTextColumns{-1, -1};
  bool findsOverwrittenHeads = false;
};

// Numbers of the three NoteStore profiles that may also be NULL or a real.
constexpr uint16_t kNoteNumber = kClassNull | kClassI8 | kClassI16 | kClassF64;

// Call history: the column whose 36-byte text tells the second table layout (23 columns, the
// unique id moved one column left), and the column after it.
constexpr int kCallLayoutColumn = 18;
constexpr int kCallLayoutNextColumn = 19;
// The iOS 17 store (30 columns) dropped ZDEVICE_ID and added columns before ZDATE: its date is
// column 15 and its 36-byte ZUNIQUE_ID column 22, so the 21-column rules would refuse every row.
constexpr int kCallStore30Columns = 30;

uint16_t CallStore30Rule(int column) {
  switch (column) {
    case 1:
      return kClassI8 | kClassI16 | kClassI24 | kClassOne;
    case 15:
      return kClassF64;
    case 22:
      return kClassNull | kClassText36;
    default:
      return kClassAny;
  }
}

// The first 36-byte text in the layout column of a page switches that page to the second layout.
uint16_t CallRecordRule(uint16_t tableRule, int columns, int column, uint16_t serialClass,
                        bool& secondLayout) {
  if (columns == kCallStore30Columns) return CallStore30Rule(column);
  if (column == kCallLayoutColumn) {
    if (!secondLayout && serialClass == kClassText36) secondLayout = true;
    return secondLayout ? kClassText36 : kClassAny & ~kClassText36;
  }
  if (column == kCallLayoutNextColumn) return secondLayout ? kClassAny : kClassText36;
  return tableRule;
}

std::array<CarveProfile, kCarveProfileCount> BuildTable() {
  const ProfileRow rows[kCarveProfileCount] = {
      {.number = kCarveProfileQqFullText,
       .defaultColumns = 13,
       .firstTypes = {1, 2, 3, 9},
       .rules = {{{1}, kClassI8 | kClassI16 | kClassI24 | kClassOne},
                 {{3}, kClassI32},
                 {{4, 5, 7}, kClassI16 | kClassI24 | kClassI32 | kClassZero | kClassOne},
                 {{10}, kClassZero | kClassOne},
                 {{11, 12}, kClassNull}}},
      {.number = kCarveProfileWxFullTextContent,
       .defaultColumns = 8,
       .firstTypes = {1, 2, 9},
       .rules = {{{1}, kClassI8 | kClassI16 | kClassOne},
                 {{2}, kClassI8 | kClassI16 | kClassI24 | kClassOne},
                 {{3}, kClassI32},
                 {{5}, kClassZero | kClassOne},
                 {{6, 7}, kClassNull}}},
      {.number = kCarveProfileWxFullTextUserId,
       .defaultColumns = 6,
       .firstTypes = {7, 8, 9},
       .rules = {{{1, 3}, kClassI8 | kClassZero | kClassOne},
                 {{2}, kTextAny},
                 {{4, 5}, kClassI8 | kClassI16 | kClassZero | kClassOne}},
       .readsRowId = true},
      // Column 1 is a short text whose serial type is the one byte before the matched 32-bit type.
      {.number = kCarveProfileQqC2cMessage,
       .defaultColumns = 51,
       .firstTypes = {4},
       .window = 8,
       .startColumn = 2,
       .rules = {{{2}, kClassI32}, {{3, 4, 5, 7}, kClassZero | kClassOne}, {{8, 9}, kClassZero}},
       .textTypeBeforeMatch = true},
      {.number = kCarveProfileQqTroopMessage,
       .defaultColumns = 25,
       .firstTypes = {4},
       .window = 8,
       .rules = {{{1, 3}, kClassI32},
                 {{2}, kClassI16 | kClassI24 | kClassI32 | kClassZero | kClassOne},
                 {{4, 7, 8}, kClassZero | kClassOne}}},
      {.number = kCarveProfileNotes,
       .defaultColumns = 7,
       .firstTypes = {1},
       .rules = {{{1, 2, 3}, kClassI8 | kClassOne}, {{4, 5}, kClassNull}}},
      {.number = kCarveProfileUnused6,
       .defaultColumns = 7,
       .firstTypes = {1, 2, 9},
       .rules = {{{1}, kIntSmall},
                 {{2}, kClassI8 | kClassOne},
                 {{3}, kClassI8 | kClassZero | kClassOne},
                 {{6}, kClassText36}}},
      // AddressBook full-text search content: texts only, so no first-type byte narrows the search.
      {.number = kCarveProfileContactSearch,
       .defaultColumns = 26,
       .otherColumns = kClassNull | kTextAny,
       .rules = {{{17}, kClassAny & ~kClassNull}},
       .dropsTextWithZero = true},
      {.number = kCarveProfileMessage,
       .defaultColumns = 60,
       .firstTypes = {85},
       .rules = {{{5}, kClassI8 | kClassI16 | kClassI24 | kClassOne},
                 {{13}, kClassText36},
                 {{15}, kClassI32 | kClassI64},
                 // date_read: phones since iOS 11 write nanoseconds (64-bit) for read received
                 // messages.
                 {{16}, kClassI32 | kClassI64 | kClassZero}},
       // guid and account_guid: every phone writes them as UUIDs.
       .uuidTextColumns = {1, 13}},
      // Columns 18 and 19 depend on the page's table layout; see CallRecordRule.
      {.number = kCarveProfileCallHistory,
       .defaultColumns = 21,
       .firstTypes = {1},
       .rules = {{{1}, kClassI8 | kClassI16 | kClassI24 | kClassOne}, {{12}, kClassF64}},
       .columnRule = CallRecordRule},
      {.number = kCarveProfileSafariVisit,
       .defaultColumns = 13,
       .firstTypes = {1, 2, 3, 4, 8, 9},
       .rules = {{{1}, kClassI8 | kClassI16 | kClassI24 | kClassOne}, {{2}, kClassF64}}},
      {.number = kCarveProfileUnused11,
       .defaultColumns = 29,
       .firstTypes = {1, 8, 9},
       .rules = {{{3, 8, 9}, kClassZero | kClassOne},
                 {{12}, kClassText36},
                 {{13}, kClassNull},
                 {{22}, kClassI8 | kClassZero | kClassOne}}},
      {.number = kCarveProfileCalendarItem,
       .defaultColumns = 67,
       .firstTypes = {4},
       .rules = {{{5}, kClassI32},
                 {{7}, kClassNull | kClassI32},
                 {{20}, kClassI32 | kClassF64},
                 {{25}, kTextAny},
                 {{27, 35}, kClassText36}},
       .walkStart = WalkStart::kAtCandidate},
      // WeChat Friend, older layout; the oldest version of the table ends after column 12. The
      // user name comes first: a short freed row loses its serial type to the freeblock header.
      {.number = kCarveProfileWxContact,
       .defaultColumns = 16,
       .firstTypes = {1, 2, 3, 4, 8, 9},
       .window = 7,
       .startColumn = 0,
       .rules = {{{0}, kTextAny}, {{1, 2, 3}, kIntSmall}},
       .walkStart = WalkStart::kAfterTextBefore,
       .shorter = {.column = 13, .longerClasses = kClassNull | kClassZero},
       .findsOverwrittenHeads = true},
      {.number = kCarveProfileNoteStore106,
       .defaultColumns = 106,
       .firstTypes = {1, 2, 8, 9},
       .rules = {{{1, 2}, kClassI8 | kClassI16 | kClassZero | kClassOne},
                 {{3, 4, 5, 6, 7, 10}, kClassI8 | kClassZero | kClassOne},
                 {{58, 60, 61, 64}, kNoteNumber},
                 {{62}, kClassNull | kClassI32},
                 {{67}, kTextAny},
                 {{74}, kClassNull | kClassText36}}},
      {.number = kCarveProfileNoteStore119,
       .defaultColumns = 119,
       .firstTypes = {1, 2, 8, 9},
       .rules = {{{1, 2}, kClassI8 | kClassI16 | kClassZero | kClassOne},
                 {{3, 4, 5, 6, 7, 10}, kClassI8 | kClassZero | kClassOne},
                 {{65, 68, 70, 71, 74}, kNoteNumber},
                 {{72}, kClassNull | kClassI32},
                 {{77}, kTextAny},
                 {{84}, kClassNull | kClassText36}}},
      {.number = kCarveProfileNoteStoreOther,
       .defaultColumns = 134,
       .firstTypes = {1, 2, 8, 9},
       .rules = {{{1, 2}, kClassI8 | kClassI16 | kClassZero | kClassOne},
                 {{3, 4, 5, 6, 7, 10}, kClassI8 | kClassZero | kClassOne},
                 {{68, 71, 73, 74, 75, 78}, kNoteNumber},
                 {{76}, kClassNull | kClassI32},
                 {{81}, kTextAny},
                 {{94}, kClassNull | kClassText36}}},
      {.number = kCarveProfileWhatsAppMessage,
       .defaultColumns = 34,
       .firstTypes = {1, 2, 8, 9},
       .rules = {{{1}, kClassI8 | kClassI16 | kClassZero | kClassOne},
                 {{25}, kClassI32 | kClassF64},
                 {{31}, kTextAny}}},
      {.number = kCarveProfileWxContactUserNameLast,
       .defaultColumns = 16,
       .firstTypes = {1, 2, 3, 4, 8, 9},
       .window = 7,
       .startColumn = 0,
       .rules = {{{0, 12, 14}, kIntSmall}, {{5, 13}, kClassNull}, {{15}, kTextAny}}},
      {.number = kCarveProfileUnused19,
       .defaultColumns = 7,
       .firstTypes = {4},
       .window = 1,
       .startColumn = 0,
       .rules = {{{0, 5}, kTextAny}, {{1}, kClassI32}, {{2}, kIntSmall}},
       .walkStart = WalkStart::kAfterTextBefore},
      {.number = kCarveProfileUnused20,
       .defaultColumns = 9,
       .firstTypes = {9},
       .window = 1,
       .rules =
           {{{0}, kClassOne}, {{1}, kClassNull}, {{2}, kClassI64 | kClassZero}, {{3}, kIntSmall}}},
      // Columns 1 and 2 are the two varints right before the matched byte.
      {.number = kCarveProfileSafariHistoryItem,
       .defaultColumns = 9,
       .firstTypes = {1, 2, 3, 4, 8, 9},
       .window = 1,
       .rules = {{{1}, kTextAny},
                 {{2}, kClassNull | kTextAny},
                 {{3, 8}, kIntSmall},
                 {{5, 6, 7}, kClassNull | kIntSmall}},
       .walkStart = WalkStart::kTwoVarintsBefore,
       .readsRowId = true},
      // AddressBook ABPerson; only the 47-column table had an older version one column shorter,
      // in the wider tables of later phones column 46 is an ordinary text column.
      {.number = kCarveProfileContact,
       .defaultColumns = 47,
       .window = 1,
       .otherColumns = kClassNull | kClassZero | kTextAny,
       .rules =
           {{{17}, kClassAny & ~kClassNull},
            {{18, 19}, kClassI32},
            {{24, 25, 26, 27, 28, 29, 30, 31, 32, 33}, kClassAny},
            // ImageHash and MemojiMetadata of the 51-column table (iOS 15 and later) are blobs.
            {{49, 50}, kClassNull | kClassBlob}},
       .readsRowId = true,
       .shorter = {.column = 46,
                   .onlyWithColumns = 47,
                   .longerClasses = kClassNull,
                   .missingColumnNull = true}},
      // NoteStore objects of iOS 17 (201 columns): every column is held to the storage classes its
      // declared type admits: integers, dates and reals, texts, blobs.
      {.number = kCarveProfileNoteStore201,
       .defaultColumns = 201,
       .firstTypes = {1},
       .otherColumns = kClassNull | kIntAny | kClassF64,
       .rules = {{{1}, kClassI8},
                 {{2}, kClassI8 | kClassI16 | kClassI24 | kClassZero | kClassOne},
                 {{3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                   22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
                   41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
                   60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 195},
                  kClassNull | kIntAny},
                 {{115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130,
                   131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146,
                   147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 189, 191, 193, 194, 196, 200},
                  kClassNull | kTextAny},
                 {{157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168,
                   169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180,
                   181, 182, 183, 184, 185, 186, 187, 188, 192, 197, 198, 199},
                  kClassNull | kClassBlob}}},
  };

  std::array<CarveProfile, kCarveProfileCount> table{};
  for (int p = 0; p < kCarveProfileCount; ++p) {
    const ProfileRow& row = rows[p];
    if (row.number != p) throw std::logic_error("carver profile table out of order");
    CarveProfile& profile = table[p];
    profile.defaultColumns = row.defaultColumns;
    profile.window = row.window;
    profile.startColumn = row.startColumn;
    profile.walkStart = row.walkStart;
    profile.textTypeBeforeMatch = row.textTypeBeforeMatch;
    profile.readsRowId = row.readsRowId;
    profile.dropsTextWithZero = row.dropsTextWithZero;
    profile.shorter = row.shorter;
    profile.columnRule = row.columnRule;
    profile.uuidTextColumns = row.uuidTextColumns;
    profile.findsOverwrittenHeads = row.findsOverwrittenHeads;
    profile.hasFirstTypes = row.firstTypes.size() != 0;
    for (int type : row.firstTypes) profile.firstType[type] = true;
    profile.rule.fill(row.otherColumns);
    profile.laterColumns = row.otherColumns;
    for (const Rule& rule : row.rules)
      for (int column : rule.columns) profile.rule[column] = rule.classes;
  }
  return table;
}

}  // namespace

const CarveProfile* FindCarveProfile(int profile) {
  static const std::array<CarveProfile, kCarveProfileCount> kTable = BuildTable();
  if (profile < 0 || profile >= kCarveProfileCount) return nullptr;
  return &kTable[profile];
}

}  // namespace tarsen::carve
