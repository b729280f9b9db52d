// Finds Safari's databases in the backup and joins their entries into one list: the history
// visits, then the bookmarks, then the tabs of the tab groups. History.db lies in HomeDomain on
// older phones and in AppDomain-com.apple.mobilesafari on newer ones; Bookmarks.db and
// SafariTabs.db lie in HomeDomain, all under Library/Safari/.
#include "sources/safari/SafariCategories.h"

#include <memory>
#include <string>

#include "core/Events.h"
#include "sources/common/SourceKit.h"
#include "sources/safari/SafariDB.h"

namespace tarsen {

namespace {

struct SafariData : ICategoryData {
  std::unique_ptr<CSafariDB> history;
  std::unique_ptr<CSafariDB> bookmarks;
  std::unique_ptr<CSafariDB> tabs;
  ItemList results;
  const ItemList& Results() const override { return results; }
};

void ReportProgress(CCategoryHolder& holder, int percent) {
  if (holder.m_events) holder.m_events->Progress(percent);
}

struct Location {
  const char* domain;
  const char* file;
};

// Loads the first location the backup holds into a new source; null when none is there. 0 when
// the lookup failed.
int LoadStore(CCategoryHolder& holder, CSafariDB::Store store,
              std::initializer_list<Location> locations, std::unique_ptr<CSafariDB>& out) {
  for (const Location& location : locations) {
    auto db = std::make_unique<CSafariDB>(holder.m_index, store);
    const AppDatabaseStatus status =
        OpenAppDatabase(holder, *db, "safari", location.domain, location.file);
    if (status == AppDatabaseStatus::kLookupFailed) return 0;
    if (status == AppDatabaseStatus::kAbsent) continue;
    // An unreadable file keeps its source: carving may still have found visits in it.
    out = std::move(db);
    return 1;
  }
  return 1;
}

}  // namespace

int LoadSafariCategory(CCategoryHolder& holder) {
  auto data = std::make_unique<SafariData>();
  ReportProgress(holder, 10);
  if (!LoadStore(holder, CSafariDB::Store::kHistory,
                 {{"AppDomain-com.apple.mobilesafari", "Safari/History.db"},
                  {"HomeDomain", "Safari/History.db"}},
                 data->history)) {
    return 0;
  }
  ReportProgress(holder, 50);
  if (!LoadStore(holder, CSafariDB::Store::kBookmarks,
                 {{"HomeDomain", "Safari/Bookmarks.db"},
                  {"AppDomain-com.apple.mobilesafari", "Safari/Bookmarks.db"}},
                 data->bookmarks)) {
    return 0;
  }
  ReportProgress(holder, 70);
  if (!LoadStore(holder, CSafariDB::Store::kTabs,
                 {{"HomeDomain", "Safari/SafariTabs.db"},
                  {"AppDomain-com.apple.mobilesafari", "Safari/SafariTabs.db"}},
                 data->tabs)) {
    return 0;
  }
  ReportProgress(holder, 90);
  for (const auto* source : {data->history.get(), data->bookmarks.get(), data->tabs.get()}) {
    if (!source) continue;
    for (DBITEM_Safari* entry : source->Entries()) data->results.push_back(entry);
  }
  holder.m_data = std::move(data);
  ReportProgress(holder, 100);
  return 1;
}

}  // namespace tarsen
