// The contract between the analysis and export drivers and the data sources of a category. A
// source provides a loader (and the columns of its records, or an exporter for files); one line in
// the category table of pipeline/ then makes the category available to every front-end.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/BaseItem.h"
#include "core/Diagnostics.h"
#include "core/LangLookup.h"

namespace tarsen {

class CFileListDB;
class CExportWriter;
class IEventSink;

// An attachment an app's database names but the backup does not hold.
struct MissingAttachment {
  std::string name;   // the file's name as the app shows it
  std::string owner;  // what names it: the conversation, the note, the chat
  std::string path;   // where the app keeps it, as its database says
};

// The attachment audit of a files category: each attachment the app's database names is matched
// to the backup's files.
struct AttachmentAudit {
  int found = 0;    // named and in the backup
  int missing = 0;  // named, but not in the backup
  int unnamed = 0;  // in the backup, named by no record
  std::vector<MissingAttachment> missingList;
};

// What a category's loader leaves for the views and the exports. Owned by the category holder;
// the sources inside keep their records until the holder is destroyed.
class ICategoryData {
 public:
  virtual ~ICategoryData() = default;
  // The grouped records the views list (conversations, contacts, albums ...), in display order.
  virtual const ItemList& Results() const = 0;
  // Accounts the user has to choose between (messaging apps, WeChat attachments); 0 for none.
  virtual int AccountCount() const { return 0; }
  // The attachment audit of the files categories that have one (notes, messages, WhatsApp).
  virtual const AttachmentAudit* Audit() const { return nullptr; }
};

// One messaging app's accounts with everything loaded for them.
class IAccountSet {
 public:
  virtual ~IAccountSet() = default;
};

// The messaging-app accounts of one backup, kept across analysis runs on that backup so that a
// second request within an hour shows the earlier results without reading the backup again.
struct CAccountList {
  int64_t m_lastQqAnalysis = 0;  // Unix seconds of the last successful QQ analysis; 0 = never
  int64_t m_lastWxAnalysis = 0;  // the same for WeChat
  std::map<std::string, std::unique_ptr<IAccountSet>> m_sets;  // by app name ("qq", "wechat")
};

// Everything one analysis run owns. A new holder replaces the previous one at every run.
struct CCategoryHolder {
  CFileListDB* m_index = nullptr;  // the backup's manifest index, not owned; null in some tests
  int m_code = -1;
  // The backup folder; the search root of lookups when the backup is a plain folder of files.
  std::string m_folderText;
  IEventSink* m_events = nullptr;      // progress of the run; may be null
  CAccountList* m_accounts = nullptr;  // not owned; kept by the driver for the backup
  bool m_reuse = false;  // messaging apps: show the accounts already loaded, read nothing
  LangLookup m_lang;     // names the sources give ("本机号码" ...); may be empty
  std::stop_token m_stop;
  // The password locked notes are opened with; empty leaves them locked. Never logged.
  std::string m_notesPassword;
  CDiagnostics m_diagnostics;  // why a table of this run could not be read
  // Sources several categories lean on (the contacts that name calls and messages), by name.
  // Declared before m_data so that they outlive the category's own data.
  std::map<std::string, std::unique_ptr<ICategoryData>> m_shared;
  std::unique_ptr<ICategoryData> m_data;  // the category's own result; null when nothing loaded
};

// Loads category holder.m_code into holder.m_data on the analysis worker. Returns 1, or 0 when
// the manifest lookup itself failed. Must not throw past a single load (see CDbSqlite).
using CategoryLoader = int (*)(CCategoryHolder& holder);
// Copies the files of the ticked records below writer.ExportFolder() (media categories), or writes
// records the column list cannot describe. Runs on the export worker. Returns 1, or 0 when
// something could not be written (the writer's LastError says what).
using CategoryExporter = int (*)(CExportWriter& writer, CCategoryHolder& holder,
                                 const ItemList& selection);

}  // namespace tarsen
