// Build-time generator of the first-letter table the letter filter uses: for each code point of
// U+4E00..U+9FA5, the first letter of its Mandarin reading, taken from the Unicode Han database
// (Unihan_Readings.txt, as Debian's unicode-data ships it, bzip2-compressed). The kMandarin
// reading (the most common one) is preferred; characters without one fall back to kHanyuPinyin,
// then kXHC1983. A character with no reading at all gets no letter.
//   make-pinyin-initials Unihan_Readings.txt.bz2 OUT.inc
#include <archive.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

constexpr char32_t kFirst = 0x4E00;
constexpr char32_t kLast = 0x9FA5;
constexpr int kCount = kLast - kFirst + 1;
constexpr unsigned char kNoLetter = 0xFF;

// Readings are ranked by how much the field is trusted; a lower rank wins.
int RankOf(std::string_view field) {
  if (field == "kMandarin") return 0;
  if (field == "kHanyuPinyin") return 1;
  if (field == "kXHC1983") return 2;
  return -1;
}

// The first letter of the first reading in `value` (0..25), or kNoLetter. kHanyuPinyin and
// kXHC1983 put a dictionary position and ':' before the reading. The first letter of a pinyin
// syllable may carry a tone mark (à, ē, ǒ, ń, ḿ); it counts as its base letter.
unsigned char FirstLetter(std::string_view value) {
  const size_t colon = value.find(':');
  if (colon != std::string_view::npos && value.find(' ') > colon) value.remove_prefix(colon + 1);
  if (value.empty()) return kNoLetter;
  const auto c = static_cast<unsigned char>(value[0]);
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A');
  // Decode one UTF-8 code point.
  char32_t cp = 0;
  if ((c & 0xE0) == 0xC0 && value.size() >= 2)
    cp = ((c & 0x1F) << 6) | (value[1] & 0x3F);
  else if ((c & 0xF0) == 0xE0 && value.size() >= 3)
    cp = ((c & 0x0F) << 12) | ((value[1] & 0x3F) << 6) | (value[2] & 0x3F);
  else
    return kNoLetter;
  switch (cp) {
    case U'à':
    case U'á':
    case U'â':
    case U'ā':
    case U'ǎ':
      return 'a' - 'a';
    case U'è':
    case U'é':
    case U'ê':
    case U'ē':
    case U'ě':
    case U'ế':
    case U'ề':
      return 'e' - 'a';
    case U'ò':
    case U'ó':
    case U'ō':
    case U'ǒ':
      return 'o' - 'a';
    case U'ń':
    case U'ň':
    case U'ǹ':
      return 'n' - 'a';
    case U'ḿ':
      return 'm' - 'a';
    default:
      return kNoLetter;
  }
}

// The whole decompressed file, or an empty string with a message on failure.
std::string ReadBzip2(const char* path) {
  archive* reader = archive_read_new();
  archive_read_support_filter_all(reader);
  archive_read_support_format_raw(reader);
  std::string text;
  archive_entry* entry = nullptr;
  if (archive_read_open_filename(reader, path, 1 << 16) != ARCHIVE_OK ||
      archive_read_next_header(reader, &entry) != ARCHIVE_OK) {
    std::fprintf(stderr, "make-pinyin-initials: %s: %s\n", path, archive_error_string(reader));
    archive_read_free(reader);
    return {};
  }
  std::array<char, 1 << 16> buffer;
  la_ssize_t got = 0;
  while ((got = archive_read_data(reader, buffer.data(), buffer.size())) > 0)
    text.append(buffer.data(), static_cast<size_t>(got));
  if (got < 0) {
    std::fprintf(stderr, "make-pinyin-initials: %s: %s\n", path, archive_error_string(reader));
    text.clear();
  }
  archive_read_free(reader);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-pinyin-initials Unihan_Readings.txt[.bz2] OUT.inc\n");
    return 2;
  }
  const std::string text = ReadBzip2(argv[1]);
  if (text.empty()) return 1;
  std::array<unsigned char, kCount> letters;
  std::array<int, kCount> ranks;
  letters.fill(kNoLetter);
  ranks.fill(99);
  std::istringstream lines(text);
  std::string line;
  int readings = 0;
  while (std::getline(lines, line)) {
    // "U+4E00<TAB>kMandarin<TAB>yī"
    if (line.size() < 8 || line.compare(0, 2, "U+") != 0) continue;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
    const auto cp = static_cast<char32_t>(std::strtoul(line.c_str() + 2, nullptr, 16));
    if (cp < kFirst || cp > kLast) continue;
    const int rank = RankOf(std::string_view(line).substr(tab1 + 1, tab2 - tab1 - 1));
    if (rank < 0 || rank >= ranks[cp - kFirst]) continue;
    const unsigned char letter = FirstLetter(std::string_view(line).substr(tab2 + 1));
    if (letter == kNoLetter) continue;
    letters[cp - kFirst] = letter;
    ranks[cp - kFirst] = rank;
    ++readings;
  }
  // A table that lost most of its readings means the file is not what we expect.
  if (readings < kCount * 9 / 10) {
    std::fprintf(stderr, "make-pinyin-initials: only %d of %d characters have a reading in %s\n",
                 readings, kCount, argv[1]);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "// Generated by make-pinyin-initials from " << argv[1] << "; do not edit.\n"
      << "// First letter (0 = a .. 25 = z, 255 = none) of U+4E00..U+9FA5.\n";
  for (int i = 0; i < kCount; ++i)
    out << static_cast<int>(letters[i]) << (i % 32 == 31 ? ",\n" : ",");
  out << "\n";
  if (!out) {
    std::fprintf(stderr, "make-pinyin-initials: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
