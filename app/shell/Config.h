// Program-wide settings and texts: the base settings (Base.dat), the soft settings inside the
// configuration archive (Recovery.dat) and the language table (CN.txt / EN.txt plus their _ext
// files), all read from the data folder. Every lookup returns UTF-8, never throws and gives the
// empty text for an unknown key or before its table is loaded. Lookups may run on any thread, also
// while the language is being switched.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tarsen {

// Language codes by index: 0 "CN" (the default), 1 "EN".
inline constexpr const char* kLanguageCodes[] = {"CN", "EN"};
// "CN" for 0, "EN" for 1, "CN" for anything else.
const char* LanguageCode(int index);
// 0 for "CN" or an empty code, 1 for "EN" (any case), -1 for other codes.
int LanguageIndex(std::string_view code);

// Base setting by name ("Brand", "Version", "Language", "FontXml", "Owner", "Detail"); case and a
// trailing colon do not matter.
std::string GetBaseCfg(std::string_view key);
// Soft setting by name ("Company", "LocalName", "QQ", "WebParam", "NeedUpdate", "MustUpdate",
// "Link1" ... "Link5"). A line for the current version label wins over the "Default-" line.
std::string GetSoftCfg(std::string_view key);
// The text of `key` in the current language; case and a trailing colon do not matter. Empty when
// the language has no such key. Values may hold "%s"/"%d" placeholders: use FormatLangText for
// those.
std::string GetLangText(std::string_view key);
// GetLangText, or `fallback` when that is empty.
std::string GetLangTextOr(std::string_view key, std::string_view fallback);
// The text of `key` with its placeholders filled in order from `args`: each "%s", "%d", "%u",
// "%ld", "%I64d" etc. takes the next argument as text, "%%" gives "%"; placeholders beyond the
// arguments become empty. Safe for any text a language file holds (no printf).
std::string FormatLangText(std::string_view key, std::initializer_list<std::string_view> args);
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);

// Start-up loading. Each returns true, or false with the error text ("ReadBaseCfg err 1" ...) in
// `error`; the caller turns a failure into the start-up failure message.
// Base.dat of the data folder, section "Setting"; a Base.dat in the user's config folder (written
// by a language switch) overrides its keys. Brand, Version and Language are required.
bool ReadBaseCfg(std::string& error);
// Reads Recovery.dat; loads the soft settings from "<Brand>/VerCfg.txt" unless
// `reloadLanguageOnly`, then the language table of the current language.
bool GetSoftCfgFromFile(bool reloadLanguageOnly, std::string& error);
// ReadBaseCfg, GetSoftCfgFromFile(false) and the brand resources: the whole start-up load.
bool InitSoftCfg(std::string& error);

// Makes `code` the current language and reloads the language table over the old one: keys the new
// language lacks keep their previous texts; a failed reload leaves every text as it was.
void SetLanguage(std::string_view code);
// The user's language switch: stores Language and FontXml (code + ".xml") in the user's Base.dat,
// then SetLanguage. Returns false when the choice could not be stored (the switch still applies to
// this run). Index 0 is "CN", 1 "EN".
bool SwitchLanguage(int index);
// True when the user has chosen a language (Language in the user's Base.dat).
bool UserLanguageStored();
// The language of the user's locale for a user who has chosen none: "CN" when the first of
// LC_ALL, LC_MESSAGES and LANG that is set names Chinese ("zh_CN.UTF-8", "zh_TW"), else "EN".
std::string LanguageOfLocale();

// Loads soft-setting lines fetched at run time (UTF-16LE text with the VerCfg.txt rules); matching
// lines replace stored values. Does nothing before the start-up load.
void MergeSoftCfgText(std::string_view utf16leBytes);

// A brand resource read at start-up from the archive's brand folder ("Banner/<version>.bmp" and the
// other entries beside VerCfg.txt), by its name inside that folder in any case. Empty when absent.
std::string GetBrandResource(std::string_view name);
void FreeBrandResources();

// The wait before the one re-read of Base.dat when a required key is empty (1000 ms by default; a
// file being replaced by an installer may be caught half written).
void SetConfigRetryDelay(std::chrono::milliseconds delay);
// Empties all tables and flags, as at process start. For tests and for a front-end that reloads
// everything.
void ResetConfig();

}  // namespace tarsen
