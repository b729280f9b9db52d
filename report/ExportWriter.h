// The writer every record export goes through: it is handed records and the column list of their
// kind, and renders them at once as CSV text, as rows of the HTML table page (deleted rows marked,
// with where each was found) and, when asked, as JSON Lines. Text is UTF-8.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Events.h"
#include "core/LangLookup.h"
#include "report/RecordColumns.h"
#include "report/SafeNames.h"

namespace tarsen {

// How the CSV file is encoded. UTF-8 with a byte-order mark is the default because spreadsheet
// programs then read Chinese and emoji correctly; GBK is kept for old tools and loses characters
// GBK lacks.
enum class CsvEncoding { kUtf8Bom, kUtf8, kGbk };

// "utf8-bom", "utf8", "gbk" (case-insensitive); nothing for any other text.
std::optional<CsvEncoding> ParseCsvEncoding(std::string_view name);

// Which files a record export writes. CSV and the HTML table by default, as always; JSON Lines
// (one object per record with named fields) on request.
struct ExportFormats {
  bool csv = true;
  bool html = true;
  bool json = false;
};

// "csv,html,json" in any order and combination (case-insensitive); nothing for an unknown name or
// an empty list.
std::optional<ExportFormats> ParseExportFormats(std::string_view list);

// The category an export belongs to, as the category table describes it.
struct CategoryLabel {
  int code = -1;
  std::string titleKey;  // language keys of the page title, the app name and the file name
  std::string appKey;
  std::string fileKey;
  bool chat = false;  // a messaging app with a chat web site of its own
};

// Localized names of a category: the page title, the app name and the export file name.
struct CategoryNames {
  std::string title;
  std::string app;
  std::string fileName;
};

// The names of a category through `lang`. When the language has no category names at all (older
// language files) the keys themselves are used.
CategoryNames CategoryNamesFor(const CategoryLabel& label, const LangLookup& lang);

class CExportWriter;

// Writes the chat web site of the chat categories (0 and 2) into the web folder; returns 1 or 0.
using ChatReportWriter =
    std::function<int(CExportWriter& writer, const std::filesystem::path& web)>;

class CExportWriter {
 public:
  // `progress` may be null; `lang` may be empty (every text is then empty, names are the keys).
  CExportWriter(CategoryLabel label, IExportProgress* progress, LangLookup lang,
                CsvEncoding csvEncoding = CsvEncoding::kUtf8Bom, ExportFormats formats = {});

  int CategoryCode() const { return m_label.code; }
  const LangLookup& Lang() const { return m_lang; }
  const std::string& DeviceName() const { return m_deviceName; }
  // The category folder BeginExport made; empty before.
  const std::filesystem::path& ExportFolder() const { return m_exportFolder; }
  // The run's dated folder that holds ExportFolder; empty before BeginExport.
  const std::filesystem::path& RunFolder() const { return m_runFolder; }
  const CategoryNames& Names() const { return m_names; }
  const std::string& CsvText() const { return m_csvText; }
  const std::string& TableRows() const { return m_tableRows; }
  const std::string& JsonText() const { return m_jsonText; }
  bool HasDeleted() const { return m_hasDeleted; }
  float ProgressStep() const { return m_progressStep; }
  IExportProgress* Progress() const { return m_progress; }
  CsvEncoding Encoding() const { return m_csvEncoding; }
  const ExportFormats& Formats() const { return m_formats; }
  std::string LangText(const std::string& key) const {
    return m_lang ? m_lang(key) : std::string();
  }
  // Characters the CSV encoding lacks that SaveExport wrote as '?' (GBK only).
  size_t ReplacedCharacters() const { return m_replaced; }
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
  // A file copy left out because a file of that name was already there (never replaced).
  void NoteSkipped(const std::filesystem::path& file) { m_skipped.push_back(file); }
  const std::vector<std::filesystem::path>& SkippedFiles() const { return m_skipped; }

 private:
  friend int BeginExport(CExportWriter&, const std::filesystem::path&, const std::string&);
  friend int BeginExportIn(CExportWriter&, const std::filesystem::path&, const std::string&);
  friend void BeginRecords(CExportWriter&, const RecordKind&, int);
  friend void WriteRecord(CExportWriter&, const BaseItem&, const FriendItem*);
  friend int SaveExport(CExportWriter&);

  CategoryLabel m_label;
  IExportProgress* m_progress;
  LangLookup m_lang;
  CsvEncoding m_csvEncoding;
  ExportFormats m_formats;
  const RecordKind* m_kind = nullptr;
  CategoryNames m_names;
  std::string m_deviceName;
  std::filesystem::path m_runFolder;
  std::filesystem::path m_exportFolder;
  std::string m_csvText;
  // Title and header cells of the table page; the template is filled once, when it is saved.
  std::string m_tableTitle;
  std::string m_tableHeader;
  std::string m_tableRows;
  std::vector<size_t> m_rowEnds;  // where each row of m_tableRows ends
  size_t m_replaced = 0;
  std::string m_jsonText;
  bool m_hasDeleted = false;
  float m_progressStep = 0.0f;
  double m_lineProgress = 0.0;  // added by WriteLine since BeginList
  ChatReportWriter m_chatReport;
  std::vector<std::filesystem::path> m_written;
  std::vector<std::filesystem::path> m_skipped;
  std::string m_lastError;
};

// Makes a new run folder <folder>/<device name>/<YYYY-MM-DD>, or "<YYYY-MM-DD> (2)", " (3)" ...
// when an earlier run made that one (an export never writes into an earlier export), then its
// <category title> folder (each name sanitized), and remembers it as the export folder. Returns 0
// when a level cannot be created (LastError tells which).
int BeginExport(CExportWriter& writer, const std::filesystem::path& folder,
                const std::string& deviceName);
// The next category of the same run: makes <runFolder>/<category title>, where `runFolder` is the
// RunFolder of the run's first export. 1 or 0, as BeginExport.
int BeginExportIn(CExportWriter& writer, const std::filesystem::path& runFolder,
                  const std::string& deviceName);
// Creates the first free folder of `base`, "`base` (2)", "`base` (3)" ... and returns it; empty
// with `error` set when none can be made. Taking a name and creating it is one step, so two
// exports running at once never share a folder.
std::filesystem::path MakeNewFolder(const std::filesystem::path& base, std::string& error);
// Starts the records of `kind` (kept by reference until saved): the CSV header line, the HTML table
// header, and a progress step of 56 / count (integer division; a count below 1 counts as 1).
void BeginRecords(CExportWriter& writer, const RecordKind& kind, int count);
// One record listed under `group` (may be null). CSV fields are quoted where needed and written
// exactly; a field that a spreadsheet would run as a formula is defused. The HTML row is escaped
// so that record text cannot add markup; a deleted record's row is coloured, carries the deleted
// icon and says where the record was found.
void WriteRecord(CExportWriter& writer, const BaseItem& record, const FriendItem* group);
// Writes <export>/<FormFormat>/<file name>.csv and <export>/<WebFormat>/<file name>.html (or the
// chat web site; a table of more than 2000 rows continues in <file name>_2.html, _3 ..., each page
// linking to the others), plus image/DeleteFlag.png when a row was deleted, and <export>/JSON/<file
// name>.jsonl when asked. Returns 1 when every file was written, 0 when any could not be (a full
// disk, no permission): the others are still written.
int SaveExport(CExportWriter& writer);

// Writes `bytes` to `path`, replacing an existing file without following a link at that name.
// Returns 1, or 0 with `error` set (a full disk included).
int WriteWholeFile(const std::filesystem::path& path, std::string_view bytes, std::string& error);

// One CSV field: quoted when it holds a comma, quote or line break (always for `quote`), and
// prefixed with "'" when a spreadsheet would take it for a formula (a leading =, +, -, @, tab or
// carriage return), except for a plain number such as "+1 555-0100" or "-3.5".
std::string CsvField(std::string_view text, bool quote);

// The embedded table page and deleted-row icon.
std::string_view TablePageTemplate();
std::string_view DeleteFlagImage();

}  // namespace tarsen
