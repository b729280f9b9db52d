// CSV, HTML table and JSON Lines output of the record exports. The HTML cell markup and colours are
// those the exported pages have always had, so pages from older and newer exports look alike; the
// record text inside the cells is escaped, because it comes from the phone and must not add markup.
// JSON is written with nlohmann-json; text is repaired to valid UTF-8 before it goes in.
#include "report/ExportWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/TextConv.h"
#include "report/HtmlText.h"

namespace tarsen {
namespace {

// Older language files have no category names; this key tells whether the language has them.
constexpr const char* kFirstTitleKey = "QQChatRecord";
// The last table column of every record export: deleted or not, and where a recovered record was
// found. Not localised in the cells: scripts read it.
constexpr const char* kRecoveredTitleKey = "ExportColRecovered";
constexpr const char* kFoundAtTitleKey = "FoundAt";
constexpr const char* kJsonFolder = "JSON";

constexpr std::string_view kDeletedColour = "FF6100";
constexpr std::string_view kLiveColour = "484848";
constexpr std::string_view kEarlierVersionColour = "2F6FB0";
constexpr std::string_view kDeleteFlagName = "DeleteFlag.png";
// Rows of one table page.
constexpr size_t kRowsPerPage = 2000;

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

// Text of a table cell. Cells are element content, so quotes stay as they are: exported tables
// have always shown them that way and compared copies rely on it.
std::string EscapeCellText(std::string_view text) {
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

// The titles of a header text, split at its commas.
std::vector<std::string> SplitTitles(const std::string& header) {
  std::vector<std::string> titles;
  size_t start = 0;
  while (true) {
    const size_t comma = header.find(',', start);
    titles.push_back(header.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return titles;
}

bool LooksLikePlainNumber(std::string_view text) {
  bool digit = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (!(c == ' ' || c == '(' || c == ')' || c == '.' || c == '-' ||
                 (c == '+' && i == 0))) {
      return false;
    }
  }
  return digit;
}

nlohmann::json JsonValue(const CellValue& value, ColumnType type) {
  if (std::holds_alternative<std::monostate>(value)) return nullptr;
  if (type == ColumnType::kTime) {
    std::string text = CellText(value, type);
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
  }
  if (const auto* text = std::get_if<std::string>(&value)) return SanitizeUtf8(*text);
  if (const auto* number = std::get_if<int64_t>(&value)) return *number;
  return std::get<double>(value);
}

nlohmann::json FoundJson(const CarveOrigin& origin) {
  if (!origin.m_carved) {
    return origin.m_place ? nlohmann::json{{"text", origin.m_place}} : nlohmann::json(nullptr);
  }
  nlohmann::json found = {
      {"page", origin.m_page}, {"offset", origin.m_offset}, {"text", FormatCarveOrigin(origin)}};
  if (origin.m_walFrame != 0) found["wal_frame"] = origin.m_walFrame;
  return found;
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

std::optional<ExportFormats> ParseExportFormats(std::string_view list) {
  ExportFormats formats{false, false, false};
  bool any = false;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string name(list.substr(start, comma - start));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "csv") {
      formats.csv = true;
    } else if (name == "html") {
      formats.html = true;
    } else if (name == "json") {
      formats.json = true;
    } else {
      return std::nullopt;
    }
    any = true;
    start = comma + 1;
  }
  if (!any) return std::nullopt;
  return formats;
}

CategoryNames CategoryNamesFor(const CategoryLabel& label, const LangLookup& lang) {
  const bool localized = lang && !lang(kFirstTitleKey).empty();
  if (!localized) return {label.titleKey, label.appKey, label.fileKey};
  return {lang(label.titleKey), lang(label.appKey), lang(label.fileKey)};
}

CExportWriter::CExportWriter(CategoryLabel label, IExportProgress* progress, LangLookup lang,
                             CsvEncoding csvEncoding, ExportFormats formats)
    : m_label(std::move(label)),
      m_progress(progress),
      m_lang(std::move(lang)),
      m_csvEncoding(csvEncoding),
      m_formats(formats),
      m_names(CategoryNamesFor(m_label, m_lang)) {}

void CExportWriter::SetProgress(int percent) const {
  if (m_progress) m_progress->SetProgress(percent);
}

void CExportWriter::AddProgress(double delta) const {
  if (m_progress) m_progress->AddProgress(delta);
}

void CExportWriter::NoteFailure(const std::string& what) {
  if (m_lastError.empty()) m_lastError = what;
}

std::filesystem::path MakeNewFolder(const std::filesystem::path& base, std::string& error) {
  // Far more runs than anyone keeps; the bound only stops a loop on a folder that refuses all.
  constexpr int kMaxRuns = 10000;
  for (int n = 1; n <= kMaxRuns; ++n) {
    std::filesystem::path candidate = base;
    if (n > 1) candidate += " (" + std::to_string(n) + ")";
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) {
      error = ErrorText(candidate, std::strerror(errno));
      return {};
    }
  }
  error = ErrorText(base, "too many earlier exports");
  return {};
}

int BeginExport(CExportWriter& writer, const std::filesystem::path& folder,
                const std::string& deviceName) {
  const std::filesystem::path device = SubFolder(folder, deviceName);
  if (!MakeFolder(writer, device)) return 0;
  std::string error;
  const std::filesystem::path run = MakeNewFolder(device / TodayText(), error);
  if (run.empty()) {
    writer.NoteFailure(error);
    return 0;
  }
  return BeginExportIn(writer, run, deviceName);
}

int BeginExportIn(CExportWriter& writer, const std::filesystem::path& runFolder,
                  const std::string& deviceName) {
  writer.m_deviceName = deviceName;
  std::filesystem::path target = runFolder;
  if (!writer.m_names.title.empty()) {
    // A category exported twice in one run gets a second folder rather than replacing the first.
    std::string error;
    target = MakeNewFolder(runFolder / SanitizeFileName(writer.m_names.title), error);
    if (target.empty()) {
      writer.NoteFailure(error);
      return 0;
    }
  }
  writer.m_runFolder = runFolder;
  writer.m_exportFolder = target;
  return 1;
}

std::string CsvField(std::string_view text, bool quote) {
  std::string out;
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  const bool defuse = formula && !LooksLikePlainNumber(text);
  if (defuse) quote = true;
  if (!quote && text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  out.reserve(text.size() + 3);
  out += '"';
  if (defuse) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void BeginRecords(CExportWriter& writer, const RecordKind& kind, int count) {
  writer.m_kind = &kind;
  writer.m_tableTitle =
      EscapeCellText(SanitizeUtf8(writer.m_deviceName + " " + writer.m_names.title));
  writer.SetProgress(4);
  writer.m_progressStep = static_cast<float>(56 / (count < 1 ? 1 : count));
  writer.m_lineProgress = 0.0;

  // A language without the header (older language files) gets the column names instead.
  std::string header = writer.LangText(kind.headerKey);
  if (header.empty()) {
    for (const RecordColumn& column : kind.columns) {
      if (!(column.outputs & kInTable)) continue;
      header += (header.empty() ? "" : ",") + std::string(column.name);
    }
  }
  std::string recovered = writer.LangText(kRecoveredTitleKey);
  std::string foundAt = writer.LangText(kFoundAtTitleKey);
  std::vector<std::string> titles = SplitTitles(header);
  // A time column's title names the zone its times are in.
  size_t position = 0;
  for (const RecordColumn& column : kind.columns) {
    if (!(column.outputs & kInTable)) continue;
    if (column.type == ColumnType::kTime && position < titles.size()) {
      titles[position] += " (" + TimeZoneLabel() + ")";
    }
    ++position;
  }
  writer.m_csvText.clear();
  for (const std::string& title : titles) writer.m_csvText += title + ",";
  writer.m_csvText += (recovered.empty() ? "deleted" : recovered) + "\r\n";
  titles.push_back(foundAt.empty() ? "found at" : foundAt);
  writer.m_tableHeader.clear();
  for (const std::string& title : titles) {
    writer.m_tableHeader += kHeaderCellOpen;
    writer.m_tableHeader += EscapeCellText(SanitizeUtf8(title));
    writer.m_tableHeader += kHeaderCellClose;
  }
  writer.m_jsonText.clear();
  writer.m_tableRows.clear();
  writer.m_rowEnds.clear();
  writer.SetProgress(6);
}

void WriteRecord(CExportWriter& writer, const BaseItem& record, const FriendItem* group) {
  if (!writer.m_kind) return;
  const ColumnContext context{group, &writer.m_lang};
  const bool deleted = IsDeletedRecord(record);
  // Earlier versions and rows of a damaged database say their state where a deleted row says
  // where it was found; neither carries the deletion mark.
  const bool stated = !deleted && record.m_state != RecordState::kLive;
  std::string found = FormatCarveOrigin(record.m_origin);
  if (stated) found = RecordStateText(record) + (found.empty() ? "" : ": " + found);

  std::string& csv = writer.m_csvText;
  std::string& rows = writer.m_tableRows;
  const std::string_view colour = deleted ? kDeletedColour
                                  : record.m_state == RecordState::kEarlierVersion
                                      ? kEarlierVersionColour
                                      : kLiveColour;
  rows += kRowOpenA;
  if (deleted) rows += kDeleteImage;
  rows += kRowOpenB;
  rows += colour;
  rows += "\">";
  nlohmann::json object = nlohmann::json::object();
  if (group) object["group"] = SanitizeUtf8(group->m_name);

  bool first = true;
  for (const RecordColumn& column : writer.m_kind->columns) {
    const CellValue value = column.value ? column.value(record, context) : CellValue();
    if (column.outputs & kInTable) {
      const std::string text = CellText(value, column.type);
      if (!first) {
        csv += ',';
        rows += kCellSepA;
        rows += colour;
        rows += "\">";
      }
      first = false;
      csv += CsvField(text, column.type == ColumnType::kText);
      rows += EscapeCellText(SanitizeUtf8(text));
    }
    if ((column.outputs & kInJson) && *column.name) {
      object[column.name] = JsonValue(value, column.type);
      if (column.type == ColumnType::kTime) {
        if (const auto* time = std::get_if<double>(&value))
          object[std::string(column.name) + "_unix"] = *time;
      }
    }
  }
  csv += ',';
  if (deleted) csv += CsvField(found.empty() ? "deleted" : "deleted: " + found, false);
  if (stated) csv += CsvField(found, false);
  csv += "\r\n";
  rows += kCellSepA;
  rows += colour;
  rows += "\">";
  rows += EscapeCellText(found);
  rows += kRowClose;
  writer.m_rowEnds.push_back(rows.size());
  if (deleted) writer.m_hasDeleted = true;

  if (writer.m_formats.json) {
    object["deleted"] = deleted;
    object["state"] = RecordStateText(record);
    object["found"] = FoundJson(record.m_origin);
    writer.m_jsonText += object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    writer.m_jsonText += '\n';
  }

  if (!writer.m_label.chat) {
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
  if (!writer.m_formats.csv) {
    // Nothing to write in this format.
  } else if (MakeFolder(writer, csvFolder)) {
    std::string bytes;
    switch (writer.m_csvEncoding) {
      case CsvEncoding::kUtf8Bom:
        bytes = "\xEF\xBB\xBF" + SanitizeUtf8(writer.m_csvText);
        break;
      case CsvEncoding::kUtf8:
        bytes = SanitizeUtf8(writer.m_csvText);
        break;
      case CsvEncoding::kGbk:
        bytes = Utf8ToGbk(writer.m_csvText, &writer.m_replaced);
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
  if (writer.m_formats.json) {
    const std::filesystem::path jsonFolder = writer.m_exportFolder / kJsonFolder;
    const std::filesystem::path json = jsonFolder / (fileName + ".jsonl");
    if (!MakeFolder(writer, jsonFolder)) {
      ok = false;
    } else if (WriteWholeFile(json, writer.m_jsonText, error)) {
      writer.NoteWritten(json);
    } else {
      writer.NoteFailure(error);
      ok = false;
    }
  }
  writer.SetProgress(60);
  if (!writer.m_formats.html) return ok ? 1 : 0;

  const std::filesystem::path web = SubFolder(writer.m_exportFolder, writer.LangText("WebFormat"));
  if (!MakeFolder(writer, web)) return 0;

  if (writer.m_label.chat && writer.m_chatReport) {
    return writer.m_chatReport(writer, web) && ok ? 1 : 0;
  }

  if (writer.m_tableTitle.empty()) {
    writer.m_tableTitle = EscapeCellText(writer.m_deviceName + " " + writer.m_names.title);
  }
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
  // A browser struggles with one page of tens of thousands of rows; long tables become numbered
  // pages <name>.html, <name>_2.html ... that link to each other.
  const std::vector<size_t>& ends = writer.m_rowEnds;
  const size_t pages = ends.empty() ? 1 : (ends.size() + kRowsPerPage - 1) / kRowsPerPage;
  auto pageFile = [&fileName](size_t index) {
    return index == 0 ? fileName + ".html" : fileName + "_" + std::to_string(index + 1) + ".html";
  };
  for (size_t index = 0; index < pages; ++index) {
    const size_t begin = index == 0 ? 0 : ends[index * kRowsPerPage - 1];
    const size_t end = pages == 1 ? writer.m_tableRows.size()
                                  : ends[std::min(ends.size(), (index + 1) * kRowsPerPage) - 1];
    std::string links;
    if (pages > 1) {
      links = "<p class=\"pages\">";
      for (size_t other = 0; other < pages; ++other) {
        const std::string number = std::to_string(other + 1);
        links += other == index
                     ? "<b>" + number + "</b>"
                     : "<a href=\"" + UrlPathSegment(pageFile(other)) + "\">" + number + "</a>";
        links += other + 1 < pages ? " " : "</p>";
      }
    }
    const std::string page = FillPage(
        TablePageTemplate(), {{"$titleValue", writer.m_tableTitle},
                              {"$ListHeader", writer.m_tableHeader},
                              {"$ListContent", writer.m_tableRows.substr(begin, end - begin)},
                              {"$PageLinks", links}});
    const std::filesystem::path html = web / pageFile(index);
    if (WriteWholeFile(html, page, error)) {
      writer.NoteWritten(html);
    } else {
      writer.NoteFailure(error);
      ok = false;
    }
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
