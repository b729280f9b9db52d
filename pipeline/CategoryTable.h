// The categories the drivers and front-ends know, one descriptor line each: code, command-line name
// and aliases, language keys of its names, kind, whether it is a messaging app, where it stands in
// the lists, and the loader, record columns or exporter of the data source that reads it. A
// category without a loader yet ends its analysis with "nothing found".
#pragma once

#include <string_view>
#include <vector>

#include "core/CategorySource.h"
#include "report/ChatSite.h"
#include "report/ExportWriter.h"
#include "report/RecordColumns.h"

namespace tarsen {

enum class CategoryKind {
  kRecords,  // rows exported as CSV, HTML table and JSON through the record columns
  kFiles,    // media and attachments: the export copies files
  kChat,     // a messaging app: accounts, conversations and its chat web site
};

struct CategoryEntry {
  int code = -1;
  const char* name = "";      // command-line name ("sms", "contacts", ...)
  const char* aliases = "";   // further command-line names, separated by spaces
  const char* titleKey = "";  // language keys of the page title, the app name and the file name
  const char* appKey = "";
  const char* fileKey = "";
  CategoryKind kind = CategoryKind::kRecords;
  bool messagingApp = false;  // accounts are kept across runs on the same backup
  int displayOrder = 0;       // place in lists and in "every category" runs, lowest first
  CategoryLoader load = nullptr;
  // The columns of the category's records (records and chat kinds); null when it has none yet.
  const RecordKind& (*columns)() = nullptr;
  // Writes what the columns cannot (file copies, the chat site); null for plain record exports.
  CategoryExporter exportRecords = nullptr;
  // Chat categories: prepares the chat web site that replaces the HTML table page.
  ChatSiteInstaller chatSite = nullptr;

  bool CopiesFiles() const { return kind == CategoryKind::kFiles; }
  CategoryLabel Label() const;
};

constexpr int kCategoryCount = 18;

// The entry of `code`, or null for an unknown code.
const CategoryEntry* FindCategory(int code);
// By command-line name or alias (ASCII case-insensitive) or by decimal code ("sms", "5"); null
// when none matches.
const CategoryEntry* FindCategoryByName(std::string_view name);
// All entries in code order.
std::vector<CategoryEntry> AllCategories();
// All entries in display order: the phone's own apps first, the messaging apps last.
std::vector<CategoryEntry> CategoriesInDisplayOrder();
// The command-line name of `code`, or "unknown".
const char* CategoryNameOf(int code);
// True when this build has a data source for category `code`.
bool CategoryAvailable(int code);

// Replaces the entry with the same code for the rest of the process (tests put fake sources in
// this way). Call before starting analyses; lookups are safe from any thread.
void RegisterCategory(const CategoryEntry& entry);

// Codes of the messaging apps whose accounts the driver keeps across runs.
bool IsMessagingAppCode(int code);

}  // namespace tarsen
