// Reading phone numbers with libphonenumber, and the device region that numbers without a country
// code belong to. The locale setting lives in HomeDomain
// Library/Preferences/.GlobalPreferences.plist (key AppleLocale, "en_US"); the property-list
// reader takes it in binary or XML form.
#include "sources/phone/PhoneNumbers.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "backup/FileListDB.h"
#include "backup/Plist.h"

namespace tarsen {
namespace {

constexpr const char* kPreferencesDomain = "HomeDomain";
constexpr const char* kGlobalPreferences = "Library/Preferences/.GlobalPreferences.plist";
constexpr const char* kLocaleKey = "AppleLocale";
// A preferences file is a few kilobytes; anything far larger is not one.
constexpr std::streamsize kMaxPreferencesBytes = 4 << 20;

bool IsRegionCode(std::string_view part) {
  return part.size() == 2 && std::isalpha(static_cast<unsigned char>(part[0])) &&
         std::isalpha(static_cast<unsigned char>(part[1]));
}

}  // namespace

std::string RegionOfLocale(std::string_view locale) {
  // The region is the last two-letter part after the language ("en_US", "zh-Hans_CN"); a locale
  // may carry "@calendar=..." behind it.
  locale = locale.substr(0, locale.find('@'));
  std::string_view region;
  size_t start = 0;
  bool first = true;
  while (start <= locale.size()) {
    size_t end = locale.find_first_of("_-", start);
    if (end == std::string_view::npos) end = locale.size();
    const std::string_view part = locale.substr(start, end - start);
    if (IsRegionCode(part) && !first) region = part;
    first = false;
    start = end + 1;
  }
  std::string out(region);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string RegionOfCountryCode(std::string_view code) {
  if (!IsRegionCode(code)) return {};
  std::string out(code);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

PhoneNumberKey ReadPhoneNumber(std::string_view text, const std::string& region) {
  using i18n::phonenumbers::PhoneNumber;
  using i18n::phonenumbers::PhoneNumberUtil;
  PhoneNumberKey key;
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber number;
  const std::string input(text);
  if (util.Parse(input, region.empty() ? "ZZ" : region, &number) ==
      PhoneNumberUtil::NO_PARSING_ERROR) {
    util.Format(number, PhoneNumberUtil::E164, &key.international);
    util.GetNationalSignificantNumber(number, &key.national);
    return key;
  }
  for (char c : text) {
    if (c >= '0' && c <= '9') key.national.push_back(c);
  }
  return key;
}

std::string DeviceRegion(CFileListDB* index) {
  if (!index) return {};
  const std::string path = index->FindBackupFile(kPreferencesDomain, kGlobalPreferences);
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  bytes.resize(static_cast<size_t>(kMaxPreferencesBytes));
  in.read(bytes.data(), kMaxPreferencesBytes);
  bytes.resize(static_cast<size_t>(in.gcount()));
  try {
    const PlistValue root = ParsePropertyList(bytes);
    const PlistValue* locale = root.AsDictionary() ? root.Find(kLocaleKey) : nullptr;
    const std::string* text = locale ? locale->AsString() : nullptr;
    return text ? RegionOfLocale(*text) : std::string();
  } catch (const Plist::Error&) {
    // A damaged settings file only costs the region; numbers then compare without one.
    return {};
  }
}

}  // namespace tarsen
