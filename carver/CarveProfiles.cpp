// The profile table. Each row names the table it was drawn from in the public header; the column
// rules are written as they read: column list, then the classes allowed there.
#include "carver/CarveProfiles.h"

#include <initializer_list>

#include "carver/SqliteCarver.h"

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
  int defaultColumns;
  std::initializer_list<int> firstTypes;
  int window;
  int startColumn;
  uint16_t otherColumns;  // columns the rules do not name
  std::initializer_list<Rule> rules;
};

// Numbers of the three NoteStore profiles that may also be NULL or a real.
constexpr uint16_t kNoteNumber = kClassNull | kClassI8 | kClassI16 | kClassF64;

std::array<CarveProfile, kCarveProfileCount> BuildTable() {
  const ProfileRow rows[kCarveProfileCount] = {
      // 0: QQ full-text index
      {13,
       {1, 2, 3, 9},
       6,
       1,
       kClassAny,
       {{{1}, kClassI8 | kClassI16 | kClassI24 | kClassOne},
        {{3}, kClassI32},
        {{4, 5, 7}, kClassI16 | kClassI24 | kClassI32 | kClassZero | kClassOne},
        {{10}, kClassZero | kClassOne},
        {{11, 12}, kClassNull}}},
      // 1: WeChat full-text content
      {8,
       {1, 2, 9},
       6,
       1,
       kClassAny,
       {{{1}, kClassI8 | kClassI16 | kClassOne},
        {{2}, kClassI8 | kClassI16 | kClassI24 | kClassOne},
        {{3}, kClassI32},
        {{5}, kClassZero | kClassOne},
        {{6, 7}, kClassNull}}},
      // 2: WeChat full-text user ids
      {6,
       {7, 8, 9},
       6,
       1,
       kClassAny,
       {{{1, 3}, kClassI8 | kClassZero | kClassOne},
        {{2}, kTextAny},
        {{4, 5}, kClassI8 | kClassI16 | kClassZero | kClassOne}}},
      // 3: QQ one-to-one messages
      {51,
       {4},
       8,
       2,
       kClassAny,
       {{{2}, kClassI32}, {{3, 4, 5, 7}, kClassZero | kClassOne}, {{8, 9}, kClassZero}}},
      // 4: QQ group messages
      {25,
       {4},
       8,
       1,
       kClassAny,
       {{{1, 3}, kClassI32},
        {{2}, kClassI16 | kClassI24 | kClassI32 | kClassZero | kClassOne},
        {{4, 7, 8}, kClassZero | kClassOne}}},
      // 5: notes.sqlite
      {7, {1}, 6, 1, kClassAny, {{{1, 2, 3}, kClassI8 | kClassOne}, {{4, 5}, kClassNull}}},
      // 6: unused
      {7,
       {1, 2, 9},
       6,
       1,
       kClassAny,
       {{{1}, kIntSmall},
        {{2}, kClassI8 | kClassOne},
        {{3}, kClassI8 | kClassZero | kClassOne},
        {{6}, kClassText36}}},
      // 7: AddressBook full-text search content
      {26, {}, 6, 1, kClassNull | kTextAny, {{{17}, kClassAny & ~kClassNull}}},
      // 8: sms.db message
      {60,
       {85},
       6,
       1,
       kClassAny,
       {{{5}, kClassI8 | kClassI16 | kClassI24 | kClassOne},
        {{13}, kClassText36},
        {{15}, kClassI32 | kClassI64},
        // date_read: phones since iOS 11 write nanoseconds (64-bit) for read received messages.
        {{16}, kClassI32 | kClassI64 | kClassZero}}},
      // 9: call history; columns 18 and 19 depend on the page's table layout (see the carver)
      {21,
       {1},
       6,
       1,
       kClassAny,
       {{{1}, kClassI8 | kClassI16 | kClassI24 | kClassOne}, {{12}, kClassF64}}},
      // 10: Safari visits
      {13,
       {1, 2, 3, 4, 8, 9},
       6,
       1,
       kClassAny,
       {{{1}, kClassI8 | kClassI16 | kClassI24 | kClassOne}, {{2}, kClassF64}}},
      // 11: unused
      {29,
       {1, 8, 9},
       6,
       1,
       kClassAny,
       {{{3, 8, 9}, kClassZero | kClassOne},
        {{12}, kClassText36},
        {{13}, kClassNull},
        {{22}, kClassI8 | kClassZero | kClassOne}}},
      // 12: Calendar items
      {67,
       {4},
       6,
       1,
       kClassAny,
       {{{5}, kClassI32},
        {{7}, kClassNull | kClassI32},
        {{20}, kClassI32 | kClassF64},
        {{25}, kTextAny},
        {{27, 35}, kClassText36}}},
      // 13: WeChat Friend, older layout
      {16, {1, 2, 3, 4, 8, 9}, 7, 0, kClassAny, {{{1, 2, 3}, kIntSmall}}},
      // 14: NoteStore, 106 columns
      {106,
       {1, 2, 8, 9},
       6,
       1,
       kClassAny,
       {{{1, 2}, kClassI8 | kClassI16 | kClassZero | kClassOne},
        {{3, 4, 5, 6, 7, 10}, kClassI8 | kClassZero | kClassOne},
        {{58, 60, 61, 64}, kNoteNumber},
        {{62}, kClassNull | kClassI32},
        {{67}, kTextAny},
        {{74}, kClassNull | kClassText36}}},
      // 15: NoteStore, 119 columns
      {119,
       {1, 2, 8, 9},
       6,
       1,
       kClassAny,
       {{{1, 2}, kClassI8 | kClassI16 | kClassZero | kClassOne},
        {{3, 4, 5, 6, 7, 10}, kClassI8 | kClassZero | kClassOne},
        {{65, 68, 70, 71, 74}, kNoteNumber},
        {{72}, kClassNull | kClassI32},
        {{77}, kTextAny},
        {{84}, kClassNull | kClassText36}}},
      // 16: NoteStore, other column counts
      {134,
       {1, 2, 8, 9},
       6,
       1,
       kClassAny,
       {{{1, 2}, kClassI8 | kClassI16 | kClassZero | kClassOne},
        {{3, 4, 5, 6, 7, 10}, kClassI8 | kClassZero | kClassOne},
        {{68, 71, 73, 74, 75, 78}, kNoteNumber},
        {{76}, kClassNull | kClassI32},
        {{81}, kTextAny},
        {{94}, kClassNull | kClassText36}}},
      // 17: WhatsApp messages
      {34,
       {1, 2, 8, 9},
       6,
       1,
       kClassAny,
       {{{1}, kClassI8 | kClassI16 | kClassZero | kClassOne},
        {{25}, kClassI32 | kClassF64},
        {{31}, kTextAny}}},
      // 18: WeChat Friend ending in userName
      {16,
       {1, 2, 3, 4, 8, 9},
       7,
       0,
       kClassAny,
       {{{0, 12, 14}, kIntSmall}, {{5, 13}, kClassNull}, {{15}, kTextAny}}},
      // 19: unused
      {7, {4}, 1, 0, kClassAny, {{{0, 5}, kTextAny}, {{1}, kClassI32}, {{2}, kIntSmall}}},
      // 20: unused
      {9,
       {9},
       1,
       1,
       kClassAny,
       {{{0}, kClassOne}, {{1}, kClassNull}, {{2}, kClassI64 | kClassZero}, {{3}, kIntSmall}}},
      // 21: Safari history items
      {9,
       {1, 2, 3, 4, 8, 9},
       1,
       1,
       kClassAny,
       {{{1}, kTextAny},
        {{2}, kClassNull | kTextAny},
        {{3, 8}, kIntSmall},
        {{5, 6, 7}, kClassNull | kIntSmall}}},
      // 22: AddressBook ABPerson
      {47,
       {},
       1,
       1,
       kClassNull | kClassZero | kTextAny,
       {{{17}, kClassAny & ~kClassNull},
        {{18, 19}, kClassI32},
        {{24, 25, 26, 27, 28, 29, 30, 31, 32, 33}, kClassAny},
        // ImageHash and MemojiMetadata of the 51-column table (iOS 15 and later) are blobs.
        {{49, 50}, kClassNull | kClassBlob}}},
      // 23: NoteStore, 201 columns (iOS 17). Every column is held to the storage classes its
      // declared type admits: integers, dates and reals, texts, blobs.
      {201,
       {1},
       6,
       1,
       kClassNull | kIntAny | kClassF64,
       {{{1}, kClassI8},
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
        {{157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174,
          175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 192, 197, 198, 199},
         kClassNull | kClassBlob}}},
  };

  std::array<CarveProfile, kCarveProfileCount> table{};
  for (int p = 0; p < kCarveProfileCount; ++p) {
    const ProfileRow& row = rows[p];
    CarveProfile& profile = table[p];
    profile.defaultColumns = row.defaultColumns;
    profile.window = row.window;
    profile.startColumn = row.startColumn;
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
