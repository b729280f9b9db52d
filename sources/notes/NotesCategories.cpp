// Finds the two note stores through the manifest index: HomeDomain .../notes.sqlite (iOS 8 and
// earlier) and AppDomainGroup-group.com.apple.notes NoteStore.sqlite (iOS 9 onwards).
#include "sources/notes/NotesCategories.h"

#include <memory>
#include <vector>

#include "core/Events.h"
#include "sources/common/SourceKit.h"
#include "sources/notes/NoteDB.h"

namespace tarsen {

namespace {

struct NotesData : ICategoryData {
  std::vector<DBITEM_Note*> notes;  // shared by both sources, display order
  std::unique_ptr<CNoteDB> oldStore;
  std::unique_ptr<CNoteDB> noteStore;
  ItemList results;
  const ItemList& Results() const override { return results; }
};

void ReportProgress(CCategoryHolder& holder, int percent) {
  if (holder.m_events) holder.m_events->Progress(percent);
}

}  // namespace

int LoadNotesCategory(CCategoryHolder& holder) {
  auto data = std::make_unique<NotesData>();
  data->oldStore =
      std::make_unique<CNoteDB>(holder.m_index, data->notes, NoteStoreKind::kNotesSqlite);
  ReportProgress(holder, 10);
  const AppDatabaseStatus old =
      OpenAppDatabase(holder, *data->oldStore, "notes", "HomeDomain", "notes.sqlite");
  if (old == AppDatabaseStatus::kLookupFailed) return 0;
  ReportProgress(holder, 50);

  data->noteStore =
      std::make_unique<CNoteDB>(holder.m_index, data->notes, NoteStoreKind::kNoteStore);
  data->noteStore->SetPassword(holder.m_notesPassword);
  ReportProgress(holder, 60);
  const AppDatabaseStatus store =
      OpenAppDatabase(holder, *data->noteStore, "notes", "AppDomainGroup-group.com.apple.notes",
                      "NoteStore.sqlite");
  if (store == AppDatabaseStatus::kLookupFailed) return 0;
  ReportProgress(holder, 90);
  for (DBITEM_Note* note : data->notes) data->results.push_back(note);
  holder.m_data = std::move(data);
  ReportProgress(holder, 100);
  return 1;
}

}  // namespace tarsen
