// The first-letter index the letter filter groups names by: a Chinese first character counts by
// the first letter of its Mandarin reading (a table generated at build time from the Unicode Han
// database), a Latin first letter by itself.
#pragma once

#include <QStringView>

namespace tarsen::ui {

// 0 for "a" .. 25 for "z"; -1 when the name starts with anything else (a digit, an emoji, a
// character without a reading, nothing), which no letter button lists.
int FirstLetterIndex(QStringView name);

}  // namespace tarsen::ui
