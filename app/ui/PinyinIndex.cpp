#include "app/ui/PinyinIndex.h"

namespace tarsen::ui {
namespace {

constexpr char16_t kFirstHan = 0x4E00;
constexpr char16_t kLastHan = 0x9FA5;

constexpr unsigned char kInitials[kLastHan - kFirstHan + 1] = {
#include "PinyinInitials.inc"
};

}  // namespace

int FirstLetterIndex(QStringView name) {
  if (name.isEmpty()) return -1;
  const char16_t c = name.front().unicode();
  if (c >= kFirstHan && c <= kLastHan) {
    const unsigned char letter = kInitials[c - kFirstHan];
    return letter < 26 ? letter : -1;
  }
  if (c >= u'a' && c <= u'z') return c - u'a';
  if (c >= u'A' && c <= u'Z') return c - u'A';
  return -1;
}

}  // namespace tarsen::ui
