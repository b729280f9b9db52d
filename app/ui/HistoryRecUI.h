// The results container of the "ChatHistory" view (sdtListContainer.ui): the paged record list of
// a category with its pager, show-type and sort menus, search, letter bar, contact-type options,
// selection count and, for the chat categories, the conversation list beside the messages of the
// chosen conversation. Which parts show follows the category: the letter bar for contacts, the
// contact types for the messengers, the link actions for Safari.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

#include "app/ui/RecordModels.h"
#include "app/ui/RecordPager.h"
#include "app/ui/SkinLayout.h"
#include "core/BaseItem.h"
#include "report/RecordColumns.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QListView;
class QTableView;
class QMenu;

namespace tarsen::ui {

// The contact types of the messenger categories' conversation filter.
enum class ContactType : int { kAll = 0, kFriend, kGroup, kPublic, kUnknown };

class CHistoryRecUI : public QWidget {
  Q_OBJECT
 public:
  explicit CHistoryRecUI(QWidget* parent = nullptr);
  ~CHistoryRecUI() override;

  // A new record set for category `code`: resets page, filters, search, letter and selection.
  // `results` stay owned by the analysis run and must outlive the view's use of them.
  void SetRecords(int code, const ItemList& results);
  // Forgets the records (before the run that owns them is replaced).
  void Clear();
  // The filter entry: show type, sort and letter, -1 keeping a value; shows page 0.
  void SetFilter(int showType, int sort, int letter);
  void SetSearch(const QString& text);
  void SetContactType(ContactType type);
  // Fills the list with page `page` (0-based) and refreshes its pager; false when out of range.
  bool ShowPage(int page);
  // The same for the messages of the open conversation.
  bool ShowMessagePage(int page);
  // Opens a conversation of the list (chat categories) in the message pane.
  void OpenConversation(const FriendItem* conversation);
  // Texts after a language switch.
  void ApplyTexts();

  // What the export takes: the ticked records (conversations in the chat categories) and whether
  // only deleted records are shown.
  ItemList Selection() const { return m_list.Selection(); }
  bool DeletedOnly() const { return m_list.CurrentShowType() == ShowType::kDeletedOnly; }
  bool ChatMode() const { return m_chat; }
  int Code() const { return m_code; }

  CRecordPager& List() { return m_list; }
  CRecordPager& Messages() { return m_messages; }
  CRecordTableModel& ListModel() { return *m_listModel; }
  const CSkinLayout& Skin() const { return *m_skin; }

 signals:
  // "btn_recopvery_to_pc" was clicked.
  void exportRequested();

 private:
  void Notify(const QString& type, const QString& name);
  void FindControls();
  void RefreshList();
  void RefreshPager(const QString& prefix, const CRecordPager& pager);
  void RefreshSelection();
  void RefreshLetters();
  void PopupShowTypeMenu();
  void PopupSortMenu();
  // Lists the conversations of the chosen contact type; `keepFilters` keeps show type, sort and
  // search (a new record set resets them).
  void ApplyContactType(bool keepFilters);
  void GoToTypedPage(const QString& prefix);
  void ShowFriendInfo();
  void UrlAction(bool open);
  QString CurrentUrl() const;

  CSkinLayout* m_skin = nullptr;
  CRecordPager m_list;
  CRecordPager m_messages;
  CRecordTableModel* m_listModel = nullptr;
  CMessageListModel* m_messageModel = nullptr;
  const RecordKind* m_kind = nullptr;
  int m_code = -1;
  bool m_chat = false;
  ItemList m_allResults;  // the record set before the contact-type choice
  ContactType m_contactType = ContactType::kAll;
  const FriendItem* m_conversation = nullptr;

  QTableView* m_table = nullptr;       // "FixedList", the record table
  QTableView* m_chatList = nullptr;    // "ChatList", the conversations
  QListView* m_messageList = nullptr;  // "MsgList"
  QLineEdit* m_search = nullptr;
  QLabel* m_selNumber = nullptr;
  QAbstractButton* m_showType = nullptr;
  QAbstractButton* m_sort = nullptr;
  QWidget* m_letterBar = nullptr;
  QWidget* m_contactTypes = nullptr;
  QWidget* m_chatPane = nullptr;
  QLabel* m_chatTitle = nullptr;
  std::array<QAbstractButton*, 27> m_letterButtons{};  // btn_PY0 .. btn_PY25, then btn_PY
};

// The contact type of a conversation partner, as the messenger sources record it.
ContactType ContactTypeOf(const BaseItem& conversation);

}  // namespace tarsen::ui
