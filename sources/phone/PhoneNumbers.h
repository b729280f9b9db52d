// Phone numbers compared as a phone dials them rather than as typed text: "5713083236",
// "(571) 308-3236" and "+1 571 308 3236" are one number for a phone in the US. libphonenumber reads
// each spelling; the device's region supplies the country of numbers written without one.
#pragma once

#include <string>
#include <string_view>

namespace tarsen {

class CFileListDB;

// The region ("US", "CN") of a locale identifier ("en_US", "zh-Hans_CN", "en-GB"); "" when it names
// none ("en").
std::string RegionOfLocale(std::string_view locale);
// The region of a two-letter ISO country code in either case ("us" as call records store it); ""
// for anything else.
std::string RegionOfCountryCode(std::string_view code);

// One number as libphonenumber reads it with `region` ("" when unknown).
struct PhoneNumberKey {
  // "+15713083236" when the country is known (written with a leading + or 00-style prefix, or
  // given by `region`); "" otherwise.
  std::string international;
  // The number without its country code ("5713083236"), or, when the text could not be read as a
  // number of a known country, its digits as written; "" for text without digits (an e-mail
  // address as an iMessage handle).
  std::string national;
};
PhoneNumberKey ReadPhoneNumber(std::string_view text, const std::string& region);

// The device's region as its backup records it: the region of the locale set on the phone
// (AppleLocale of HomeDomain Library/Preferences/.GlobalPreferences.plist). "" when the backup has
// no such setting or `index` is null.
std::string DeviceRegion(CFileListDB* index);

}  // namespace tarsen
