// CSV and HTML table output of the record exports. The HTML cell markup and colours are those the
// exported pages have always had, so pages from older and newer exports look alike; the record
// text inside the cells is escaped, because it comes from the phone and must not add markup.
#include "report/ExportWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "core/TextConv.h"

namespace tarsen {
namespace {

constexpr int kCategoryCount = 18;
constexpr int kChatQq = 0;
constexpr int kChatWx = 2;

// Indexed by category code: title key, app key, file-name key.
constexpr std::array<std::array<const char*, 3>, kCategoryCount> kNameKeys = {{
    {"QQChatRecord", "QQ", "QQChatRecord"},
    {"WxAddr", "WxAddr", "WxAddr"},
    {"WxChatRecord", "Wx", "WxChatRecord"},
    {"CallRecord", "CallRecord", "CallRecord"},
    {"AddrBook", "AddrBook", "Contacts"},
    {"ShortMessage", "ShortMessage", "ShortMessage"},
    {"Calendar", "Calendar", "Calendar"},
    {"Safari", "Safari", "SafariBookmarks"},
    {"Memo", "Memo", "Memo"},
    {"Reminder", "Reminder", "Reminder"},
    {"WhatsApp", "WhatsApp", "WhatsApp"},
    {"VoiceMemo", "VoiceMemo", "VoiceMemo"},
    {"Photo", "Photo", "Photo"},
    {"Video", "Video", "Video"},
    {"MemoAnnex", "MemoAnnex", "MemoAnnex"},
    {"MessageAnnex", "MessageAnnex", "MessageAnnex"},
    {"WxAnnex", "WxAnnex", "WxAnnex"},
    {"WhatsAppAnnex", "WhatsAppAnnex", "WhatsAppAnnex"},
}};

constexpr std::string_view kMarkedQuote = "\x1f\"";
constexpr std::string_view kDeletedColour = "FF6100";
constexpr std::string_view kLiveColour = "484848";
constexpr std::string_view kDeleteFlagName = "DeleteFlag.png";

constexpr std::string_view kHeaderCellOpen =
    "<th bgcolor=#D9EAF7 height = \"40\" style=\"BORDER-top:rgb(255,255,255) 0px groove; "
    "BORDER-bottom:rgb(255,255,255) 1px groove; BORDER-right: rgb(255,255,255) 1px "
    "groove\"style=\"color:#484848; font-size:16px; \"><font color=\"#474747\">";
constexpr std::string_view kHeaderCellClose = "</font></th>";

constexpr std::string_view kRowOpenA =
    "<tr align=\"left\"><td bgcolor=#EEF5FA  width=\"180\" style=\"BORDER-left: rgb(255,255,255) "
    "0px groove; BORDER-bottom:rgb(255,255,255) 1px groove; BORDER-right: rgb(255,255,255) 1px "
    "groove\">";
constexpr std::string_view kRowOpenB = "<font color=\"#";
constexpr std::string_view kCellSepA =
    "</font>&nbsp;</td><td bgcolor=#EEF5FA  width=150 style=\"BORDER-bottom:rgb(255,255,255) 1px "
    "groove; BORDER-right: rgb(255,255,255) 1px groove\"><font color=\"#";
constexpr std::string_view kRowClose = "</font>&nbsp;</td></tr>\n";
constexpr std::string_view kDeleteImage = "<IMG src=image/DeleteFlag.png>";

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

std::string Trim(std::string_view text) {
  const char* kSpace = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The HTML form of one CSV line: marks gone, doubled quotes undone, markup escaped, trimmed.
std::string HtmlCellText(std::string_view line) {
  std::string text = Trim(SanitizeUtf8(line));
  ReplaceAll(text, kMarkedQuote, "");
  ReplaceAll(text, "\"\"", "\"");
  return EscapeHtml(text);
}

// Fills each placeholder in one pass over the template, so text put in is never scanned again.
std::string FillTemplate(std::string_view page,
                         const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  out.reserve(page.size());
  size_t pos = 0;
  while (pos < page.size()) {
    const size_t dollar = page.find('$', pos);
    if (dollar == std::string_view::npos) {
      out.append(page.substr(pos));
      break;
    }
    out.append(page.substr(pos, dollar - pos));
    bool matched = false;
    for (const auto& [name, value] : values) {
      if (page.substr(dollar, name.size()) == name) {
        out += value;
        pos = dollar + name.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      out.push_back('$');
      pos = dollar + 1;
    }
  }
  return out;
}

std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

std::string ErrorText(const std::filesystem::path& path, const std::string& what) {
  return path.string() + ": " + what;
}

// A folder named by a language text: the text sanitized, or the parent itself when the language
// lacks the text (older language files).
std::filesystem::path SubFolder(const std::filesystem::path& parent, const std::string& name) {
  return name.empty() ? parent : parent / SanitizeFileName(name);
}

bool MakeFolder(CExportWriter& writer, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    writer.NoteFailure(ErrorText(folder, ec ? ec.message() : "not a folder"));
    return false;
  }
  return true;
}

}  // namespace

std::optional<CsvEncoding> ParseCsvEncoding(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "utf8-bom") return CsvEncoding::kUtf8Bom;
  if (lower == "utf8" || lower == "utf-8") return CsvEncoding::kUtf8;
  if (lower == "gbk") return CsvEncoding::kGbk;
  return std::nullopt;
}

CategoryNames CategoryNamesFor(int code, const LangLookup& lang) {
  if (code < 0 || code >= kCategoryCount) return {};
  const auto& keys = kNameKeys[code];
  // Older language files lack the category names; the keys then serve as names.
  const bool localized = lang && !lang(kNameKeys[0][0]).empty();
  if (!localized) return {keys[0], keys[1], keys[2]};
  return {lang(keys[0]), lang(keys[1]), lang(keys[2])};
}

CExportWriter::CExportWriter(int categoryCode, IExportProgress* progress, LangLookup lang,
                             CsvEncoding csvEncoding)
    : m_categoryCode(categoryCode),
      m_progress(progress),
      m_lang(std::move(lang)),
      m_csvEncoding(csvEncoding),
      m_names(CategoryNamesFor(categoryCode, m_lang)) {}

void CExportWriter::SetProgress(int percent) const {
  if (m_progress) m_progress->SetProgress(percent);
}

void CExportWriter::AddProgress(double delta) const {
  if (m_progress) m_progress->AddProgress(delta);
}

void CExportWriter::NoteFailure(const std::string& what) {
  if (m_lastError.empty()) m_lastError = what;
}

int BeginExport(CExportWriter& writer, const std::filesystem::path& folder,
                const std::string& deviceName) {
  writer.m_deviceName = deviceName;
  std::filesystem::path target = folder;
  if (!MakeFolder(writer, target)) return 0;
  for (const std::string& level : {deviceName, TodayText(), writer.m_names.title}) {
    target = SubFolder(target, level);
    if (!MakeFolder(writer, target)) return 0;
  }
  writer.m_exportFolder = target;
  return 1;
}

void BeginList(CExportWriter& writer, int count) {
  writer.m_tableTitle = EscapeHtml(SanitizeUtf8(writer.m_deviceName + " " + writer.m_names.title));
  writer.SetProgress(4);
  writer.m_progressStep = static_cast<float>(56 / (count < 1 ? 1 : count));
  writer.m_lineProgress = 0.0;
}

void WriteHeader(const std::string& line, CExportWriter& writer) {
  writer.m_csvText = line;
  std::string cells = HtmlCellText(line);
  std::string separator = std::string(kHeaderCellClose) + std::string(kHeaderCellOpen);
  ReplaceAll(cells, ",", separator);
  writer.m_tableHeader = std::string(kHeaderCellOpen) + cells + std::string(kHeaderCellClose);
  writer.SetProgress(6);
}

void WriteLine(int kind, const std::string& line, CExportWriter& writer, int deleted) {
  if (kind != 2) {
    std::string csv = line;
    ReplaceAll(csv, kMarkedQuote, "\"");
    writer.m_csvText += csv;
  }
  if (kind != 1) {
    const std::string_view colour = deleted ? kDeletedColour : kLiveColour;
    std::string separator = std::string(kCellSepA) + std::string(colour) + "\">";
    std::string cells = HtmlCellText(line);
    ReplaceAll(cells, ",", separator);
    std::string& rows = writer.m_tableRows;
    rows += kRowOpenA;
    if (deleted) rows += kDeleteImage;
    rows += kRowOpenB;
    rows += colour;
    rows += "\">";
    rows += cells;
    rows += kRowClose;
    if (deleted) writer.m_hasDeleted = true;
  }
  if (writer.m_categoryCode != kChatQq && writer.m_categoryCode != kChatWx) {
    // The step is sized by the selected items, but a conversation writes a line per message: cap
    // the lines' share at the 54 points between the header (6) and saving (60), so the bar never
    // passes 100 and then jumps back.
    const double add = std::min<double>(writer.m_progressStep, 54.0 - writer.m_lineProgress);
    if (add > 0) {
      writer.AddProgress(add);
      writer.m_lineProgress += add;
    }
  }
}

int SaveExport(CExportWriter& writer) {
  if (writer.m_exportFolder.empty()) {
    writer.NoteFailure("export folder was not prepared");
    return 0;
  }
  bool ok = true;
  const std::string fileName = SanitizeFileName(writer.m_names.fileName);
  std::string error;

  const std::filesystem::path csvFolder =
      SubFolder(writer.m_exportFolder, writer.LangText("FormFormat"));
  if (MakeFolder(writer, csvFolder)) {
    std::string bytes;
    switch (writer.m_csvEncoding) {
      case CsvEncoding::kUtf8Bom:
        bytes = "\xEF\xBB\xBF" + SanitizeUtf8(writer.m_csvText);
        break;
      case CsvEncoding::kUtf8:
        bytes = SanitizeUtf8(writer.m_csvText);
        break;
      case CsvEncoding::kGbk:
        bytes = Utf8ToGbk(writer.m_csvText);
        break;
    }
    const std::filesystem::path csv = csvFolder / (fileName + ".csv");
    if (WriteWholeFile(csv, bytes, error)) {
      writer.NoteWritten(csv);
    } else {
      writer.NoteFailure(error);
      ok = false;
    }
  } else {
    ok = false;
  }
  writer.SetProgress(60);

  const std::filesystem::path web = SubFolder(writer.m_exportFolder, writer.LangText("WebFormat"));
  if (!MakeFolder(writer, web)) return 0;

  const int code = writer.m_categoryCode;
  if ((code == kChatQq || code == kChatWx) && writer.m_chatReport) {
    return writer.m_chatReport(writer, web) && ok ? 1 : 0;
  }

  if (writer.m_tableTitle.empty()) {
    writer.m_tableTitle = EscapeHtml(writer.m_deviceName + " " + writer.m_names.title);
  }
  const std::string page =
      FillTemplate(TablePageTemplate(), {{"$titleValue", writer.m_tableTitle},
                                         {"$ListHeader", writer.m_tableHeader},
                                         {"$ListContent", writer.m_tableRows}});
  if (writer.m_hasDeleted) {
    const std::filesystem::path images = web / "image";
    const std::filesystem::path flag = images / kDeleteFlagName;
    std::error_code ec;
    if (!MakeFolder(writer, images)) {
      ok = false;
    } else if (!std::filesystem::exists(flag, ec)) {
      if (!WriteWholeFile(flag, DeleteFlagImage(), error)) {
        writer.NoteFailure(error);
        ok = false;
      }
    }
  }
  writer.SetProgress(80);
  const std::filesystem::path html = web / (fileName + ".html");
  if (WriteWholeFile(html, page, error)) {
    writer.NoteWritten(html);
  } else {
    writer.NoteFailure(error);
    ok = false;
  }
  return ok ? 1 : 0;
}

int WriteWholeFile(const std::filesystem::path& path, std::string_view bytes, std::string& error) {
  std::error_code ec;
  // Removing first means a link planted at this name is replaced, never written through.
  if (std::filesystem::is_symlink(path, ec) || std::filesystem::exists(path, ec)) {
    std::filesystem::remove(path, ec);
    if (ec) {
      error = ErrorText(path, ec.message());
      return 0;
    }
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = ErrorText(path, std::strerror(errno));
    return 0;
  }
  size_t done = 0;
  int failure = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a full disk only when the file is closed.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    error = ErrorText(path, std::strerror(failure));
    // A cut-off file would pass for a complete export; leave none behind.
    std::filesystem::remove(path, ec);
    return 0;
  }
  return 1;
}

}  // namespace tarsen
