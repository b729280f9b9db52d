// Feeds arbitrary bytes to the readers of user-editable settings files: the UTF-16LE line splitter
// with the language and soft-setting line parsers, and the INI reader. Every line must respect the
// length cut, and an INI text must read back what it was given after a write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/shell/ConfigText.h"
#include "app/shell/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> kKeys = {"Company", "QQ", "Link1"};
  for (const std::u16string& line : tarsen::SplitConfigLines(bytes)) {
    if (line.empty() || line.size() > tarsen::kConfigLineMaxUnits) std::abort();
    tarsen::ParseLangLine(line);
    tarsen::MatchSoftLine(line, "1.0", kKeys);
  }
  tarsen::CIniFile ini = tarsen::CIniFile::Parse(bytes);
  ini.Get("Setting", "Brand");
  ini.Set("Setting", "Language", "EN");
  if (tarsen::CIniFile::Parse(ini.Text()).Get("setting", "language") != "EN") std::abort();
  return 0;
}
