// The categories the drivers know: code, command-line name, and the loader and exporter of the
// data source that reads it. A category without a loader yet ends its analysis with "nothing
// found".
#pragma once

#include <string_view>
#include <vector>

#include "core/CategorySource.h"

namespace tarsen {

struct CategoryEntry {
  int code = -1;
  const char* name = "";  // command-line name ("sms", "contacts", ...)
  CategoryLoader load = nullptr;
  CategoryExporter exportRecords = nullptr;
  // Media and attachment exports copy files and write no CSV or HTML page.
  bool copiesFiles = false;
};

constexpr int kCategoryCount = 18;

// The entry of `code`, or null for an unknown code.
const CategoryEntry* FindCategory(int code);
// By command-line name or by decimal code ("sms", "5"); null when neither matches.
const CategoryEntry* FindCategoryByName(std::string_view name);
// All entries in code order.
std::vector<CategoryEntry> AllCategories();

// Replaces the entry with the same code for the rest of the process (tests put fake sources in
// this way). Call before starting analyses; lookups are safe from any thread.
void RegisterCategory(const CategoryEntry& entry);

// Codes of the messaging apps whose accounts the driver keeps across runs.
inline bool IsMessagingAppCode(int code) { return code >= 0 && code <= 2; }

}  // namespace tarsen
