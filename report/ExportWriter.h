// The writer every record export goes through: a category export hands it a header line and one
// CSV line per record with the record's deleted flag; the writer keeps the CSV text and builds, at
// the same time, an HTML table page of the same lines with deleted rows marked. Text is UTF-8.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Events.h"
#include "report/SafeNames.h"

namespace tarsen {

// How the CSV file is encoded. UTF-8 with a byte-order mark is the default because spreadsheet
// programs then read Chinese and emoji correctly; GBK is kept for old tools and loses characters
// GBK lacks.
enum class CsvEncoding { kUtf8Bom, kUtf8, kGbk };

// "utf8-bom", "utf8", "gbk" (case-insensitive); nothing for any other text.
std::optional<CsvEncoding> ParseCsvEncoding(std::string_view name);

// Looks a text up in the language table by key; empty when the language lacks it.
using LangLookup = std::function<std::string(const std::string& key)>;

// Localized names of a category: the page title, the app name and the export file name.
struct CategoryNames {
  std::string title;
  std::string app;
  std::string fileName;
};

// The names of category `code` (0 to 17) through `lang`. When the language does not know the first
// title key the keys themselves are used, as older language files expect. Out-of-range codes give
// empty names.
CategoryNames CategoryNamesFor(int code, const LangLookup& lang);

class CExportWriter;

// Writes the chat web site of the chat categories (0 and 2) into the web folder; returns 1 or 0.
using ChatReportWriter =
    std::function<int(CExportWriter& writer, const std::filesystem::path& web)>;

class CExportWriter {
 public:
  // `progress` may be null; `lang` may be empty (every text is then empty, names are the keys).
  CExportWriter(int categoryCode, IExportProgress* progress, LangLookup lang,
                CsvEncoding csvEncoding = CsvEncoding::kUtf8Bom);

  int CategoryCode() const { return m_categoryCode; }
  const std::string& DeviceName() const { return m_deviceName; }
  // The dated folder BeginExport made; empty before.
  const std::filesystem::path& ExportFolder() const { return m_exportFolder; }
  const CategoryNames& Names() const { return m_names; }
  const std::string& CsvText() const { return m_csvText; }
  const std::string& TableRows() const { return m_tableRows; }
  bool HasDeleted() const { return m_hasDeleted; }
  float ProgressStep() const { return m_progressStep; }
  IExportProgress* Progress() const { return m_progress; }
  std::string LangText(const std::string& key) const {
    return m_lang ? m_lang(key) : std::string();
  }
  // Files written by SaveExport, in order.
  const std::vector<std::filesystem::path>& WrittenFiles() const { return m_written; }
  // Why the last call that returned 0 failed (path and system error); empty otherwise.
  const std::string& LastError() const { return m_lastError; }

  // Chat categories write a web site instead of the table page once a writer is installed;
  // without one they get the table page too.
  void SetChatReportWriter(ChatReportWriter writer) { m_chatReport = std::move(writer); }

  // Helpers for the export functions that write files of their own (media copies, the chat site):
  // report progress and record a write failure.
  void SetProgress(int percent) const;
  void AddProgress(double delta) const;
  void NoteFailure(const std::string& what);
  void NoteWritten(const std::filesystem::path& file) { m_written.push_back(file); }

 private:
  friend int BeginExport(CExportWriter&, const std::filesystem::path&, const std::string&);
  friend void BeginList(CExportWriter&, int);
  friend void WriteHeader(const std::string&, CExportWriter&);
  friend void WriteLine(int, const std::string&, CExportWriter&, int);
  friend int SaveExport(CExportWriter&);

  int m_categoryCode;
  IExportProgress* m_progress;
  LangLookup m_lang;
  CsvEncoding m_csvEncoding;
  CategoryNames m_names;
  std::string m_deviceName;
  std::filesystem::path m_exportFolder;
  std::string m_csvText;
  // Title and header cells of the table page; the template is filled once, when it is saved.
  std::string m_tableTitle;
  std::string m_tableHeader;
  std::string m_tableRows;
  bool m_hasDeleted = false;
  float m_progressStep = 0.0f;
  double m_lineProgress = 0.0;  // added by WriteLine since BeginList
  ChatReportWriter m_chatReport;
  std::vector<std::filesystem::path> m_written;
  std::string m_lastError;
};

// Makes <folder>/<device name>/<YYYY-MM-DD>/<category title> (each name sanitized) and remembers it
// as the export folder. Returns 0 when a level cannot be created (LastError tells which).
int BeginExport(CExportWriter& writer, const std::filesystem::path& folder,
                const std::string& deviceName);
// Starts the table page and sets the progress step to 56 / count (integer division; a count below
// 1 counts as 1).
void BeginList(CExportWriter& writer, int count);
// The CSV header line (with its line end) and the HTML table header: one column per comma.
void WriteHeader(const std::string& line, CExportWriter& writer);
// kind 0: CSV and HTML, 1: CSV only, 2: HTML only. In the CSV text every marked quote (U+001F
// followed by '"') becomes a plain quote; in the HTML row the marks vanish, doubled quotes become
// one, and the text is escaped so that record text cannot add markup. `deleted` non-zero colours
// the row and adds the deleted icon.
void WriteLine(int kind, const std::string& line, CExportWriter& writer, int deleted);
// Writes <export>/<FormFormat>/<file name>.csv and <export>/<WebFormat>/<file name>.html (or the
// chat web site), plus image/DeleteFlag.png when a row was deleted. Returns 1 when every file was
// written, 0 when any could not be (a full disk, no permission): the others are still written.
int SaveExport(CExportWriter& writer);

// Writes `bytes` to `path`, replacing an existing file without following a link at that name.
// Returns 1, or 0 with `error` set (a full disk included).
int WriteWholeFile(const std::filesystem::path& path, std::string_view bytes, std::string& error);

// The embedded table page and deleted-row icon.
std::string_view TablePageTemplate();
std::string_view DeleteFlagImage();

}  // namespace tarsen
