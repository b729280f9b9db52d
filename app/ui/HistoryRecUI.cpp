#include "app/ui/HistoryRecUI.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QRadioButton>
#include <QSplitter>
#include <QTableView>
#include <QUrl>

#include "app/ui/Dialogs.h"
#include "app/ui/MediaTiles.h"
#include "app/ui/MessageDialog.h"
#include "pipeline/CategoryTable.h"
#include "pipeline/Lang.h"
#include "sources/wechat/WxItems.h"
#include "sources/whatsapp/WhatsAppItems.h"

namespace tarsen::ui {
namespace {

constexpr int kContactsCode = 4;
constexpr int kWeChatContactsCode = 1;
constexpr int kSafariCode = 7;
constexpr int kPhotosCode = 12;
constexpr int kVideosCode = 13;

const char* const kShowTypeKeys[] = {"ShowAll1", "OnlyShowDelete", "OnlyShowExist"};
const char* const kSortKeys[] = {"DefaultSort", "NumberDesc", "NumberAsce", "NameDesc",
                                 "NameAsce",    "TimeDesc",   "TimeAsce"};
const char* const kContactOptions[] = {"opt_all", "opt_friend", "opt_chat", "opt_public",
                                       "opt_unknow"};
const char* const kContactOptionKeys[] = {"All", "Friend", "Chat", "PublicNumber", "UnknownFriend"};
const char* const kPagerButtons[] = {"btn_startpage", "btn_backpage", "btn_nextpage", "btn_endpage",
                                     "btn_gotopage"};

bool HasColumn(const RecordKind* kind, const char* name) {
  if (!kind) return false;
  for (const RecordColumn& column : kind->columns)
    if (std::string_view(column.name) == name) return true;
  return false;
}

const FriendItem* AsConversation(const BaseItem* item) {
  const auto* group = dynamic_cast<const FriendItem*>(item);
  return group && !group->m_children.empty() ? group : nullptr;
}

// Conversations with messages show as a chat: the messenger categories, and any category whose
// records read as messages (a direction and a text).
bool UsesChatView(const CategoryEntry* entry, const RecordKind* kind, const ItemList& results) {
  const bool grouped = std::any_of(results.begin(), results.end(),
                                   [](const BaseItem* item) { return AsConversation(item); });
  if (!grouped) return false;
  if (entry && entry->kind == CategoryKind::kChat) return true;
  return HasColumn(kind, "direction") && HasColumn(kind, "text");
}

}  // namespace

ContactType ContactTypeOf(const BaseItem& conversation) {
  if (const auto* wx = dynamic_cast<const DBITEM_WxFriend*>(&conversation)) {
    switch (wx->m_category) {
      case kWxChatRoom:
        return ContactType::kGroup;
      case kWxServiceAccount:
        return ContactType::kPublic;
      case kWxOrphan:
        return ContactType::kUnknown;
      default:
        return ContactType::kFriend;
    }
  }
  if (const auto* wa = dynamic_cast<const DBITEM_WhatsAppFriend*>(&conversation))
    return wa->m_group ? ContactType::kGroup : ContactType::kFriend;
  return ContactType::kFriend;
}

CHistoryRecUI::CHistoryRecUI(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ChatHistoryList"));
  m_skin =
      new CSkinLayout(QStringLiteral("sdtListContainer"), this,
                      [this](const QString& type, const QString& name) { Notify(type, name); });
  m_listModel = new CRecordTableModel(m_list, this);
  m_messageModel = new CMessageListModel(m_messages, this);
  FindControls();
  connect(m_listModel, &CRecordTableModel::selectionCountChanged, this,
          &CHistoryRecUI::RefreshSelection);
  ApplyTexts();
  Clear();
}

CHistoryRecUI::~CHistoryRecUI() {
  // The views ask the models, which read the pagers, while they are taken down; child widgets
  // would otherwise go only after the pagers are gone.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void CHistoryRecUI::FindControls() {
  m_table = m_skin->Control<QTableView>(QStringLiteral("FixedList"));
  m_chatList = m_skin->Control<QTableView>(QStringLiteral("ChatList"));
  m_messageList = m_skin->Control<QListView>(QStringLiteral("MsgList"));
  m_search = m_skin->Control<QLineEdit>(QStringLiteral("edit_search"));
  m_selNumber = m_skin->Control<QLabel>(QStringLiteral("selnumber"));
  m_showType = m_skin->Control<QAbstractButton>(QStringLiteral("btn_ShowType"));
  m_sort = m_skin->Control<QAbstractButton>(QStringLiteral("btn_ShowSort"));
  m_letterBar = m_skin->Control<QWidget>(QStringLiteral("letter_bar"));
  m_contactTypes = m_skin->Control<QWidget>(QStringLiteral("contact_types"));
  m_chatPane = m_skin->Control<QWidget>(QStringLiteral("chat_pane"));
  m_chatTitle = m_skin->Control<QLabel>(QStringLiteral("lab_chat_title"));
  for (int i = 0; i < 26; ++i)
    m_letterButtons[i] = m_skin->Control<QAbstractButton>(QStringLiteral("btn_PY%1").arg(i));
  m_letterButtons[26] = m_skin->Control<QAbstractButton>(QStringLiteral("btn_PY"));
  for (const QString& prefix : {QString(), QStringLiteral("msg_")}) {
    for (const char* name : kPagerButtons)
      m_skin->Control<QAbstractButton>(prefix + QLatin1String(name));
    m_skin->Control<QLabel>(prefix + QStringLiteral("totaltext"));
    m_skin->Control<QLineEdit>(prefix + QStringLiteral("edit_page"));
  }

  for (QTableView* view : {m_table, m_chatList}) {
    view->setModel(m_listModel);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(30);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setSortingEnabled(false);
    // The model is new after loading; route its selection as the layout's notification.
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, view](const QModelIndex& current) {
              if (view == m_chatList && m_chat)
                OpenConversation(AsConversation(m_listModel->RecordAt(current.row())));
            });
  }
  // A media row opens its file with the desktop's program.
  connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    const BaseItem* record = m_listModel->RecordAt(index.row());
    const CategoryEntry* entry = FindCategory(m_code);
    if (!record || !entry || !entry->CopiesFiles()) return;
    const LangLookup lang = ProgramLangLookup();
    const QString path = QString::fromStdString(
        ColumnText(m_kind, kFileColumn, *record, ColumnContext{record->m_owner, &lang}));
    if (!OpenMediaFile(this, path))
      ShowPrompt(this, Tr("PromptTitle"), Tr("MediaNotOpened") + QLatin1Char('\n') + path);
  });
  m_messageList->setModel(m_messageModel);
  m_messageList->setItemDelegate(new CChatBubbleDelegate(m_messageList));
  m_messageList->setUniformItemSizes(false);
  m_messageList->setWordWrap(true);
  m_messageList->setResizeMode(QListView::Adjust);
  if (auto* splitter = m_skin->Root()
                           ? m_skin->Root()->findChild<QSplitter*>(QStringLiteral("lists"))
                           : nullptr) {
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
  }
}

void CHistoryRecUI::ApplyTexts() {
  m_search->setPlaceholderText(Tr("EditSearch"));
  m_skin->Control<QAbstractButton>(QStringLiteral("btn_search"))->setText(Tr("Search"));
  m_skin->Control<QAbstractButton>(QStringLiteral("selectall"))->setText(Tr("SelectAll"));
  m_skin->Control<QAbstractButton>(QStringLiteral("openurl"))->setText(Tr("OpenUrl"));
  m_skin->Control<QAbstractButton>(QStringLiteral("copyurl"))->setText(Tr("CopyUrl"));
  m_skin->Control<QAbstractButton>(QStringLiteral("FriendInfo"))->setText(Tr("DetailInfo"));
  for (int i = 0; i < 5; ++i)
    m_skin->Control<QAbstractButton>(QLatin1String(kContactOptions[i]))
        ->setText(Tr(kContactOptionKeys[i]));
  for (int i = 0; i < 26; ++i)
    m_letterButtons[i]->setText(Tr(QStringLiteral("btn_PY%1").arg(i).toStdString()));
  m_letterButtons[26]->setText(Tr("PinYinAll"));
  for (const QString& prefix : {QString(), QStringLiteral("msg_")}) {
    m_skin->Control<QLabel>(prefix + QStringLiteral("label_page1"))->setText(Tr("ToPage"));
    m_skin->Control<QLabel>(prefix + QStringLiteral("label_page2"))->setText(Tr("Page"));
    m_skin->Control<QAbstractButton>(prefix + QStringLiteral("btn_gotopage"))->setText(Tr("Go"));
  }
  m_showType->setText(Tr("ShowAll") + QLatin1Char(' ') +
                      Tr(kShowTypeKeys[static_cast<int>(m_list.CurrentShowType())]));
  m_sort->setText(Tr(kSortKeys[static_cast<int>(m_list.CurrentSort())]));
  m_listModel->Refresh();
  m_messageModel->Refresh();
  RefreshPager(QString(), m_list);
  RefreshPager(QStringLiteral("msg_"), m_messages);
  RefreshSelection();
}

void CHistoryRecUI::Clear() {
  for (BaseItem* item : m_allResults)
    if (item) item->m_selected = 0;
  m_allResults.clear();
  m_conversation = nullptr;
  m_list.SetRecords({}, kRowsPerPage, {});
  m_messages.SetRecords({}, kRowsPerPage, {});
  m_listModel->SetKind(nullptr, CRecordTableModel::Mode::kRecords);
  m_messageModel->SetConversation(nullptr, nullptr);
  m_code = -1;
  m_chat = false;
  RefreshList();
}

void CHistoryRecUI::SetRecords(int code, const ItemList& results) {
  const CategoryEntry* entry = FindCategory(code);
  m_code = code;
  m_kind = entry && entry->columns ? &entry->columns() : nullptr;
  m_chat = UsesChatView(entry, m_kind, results);
  // Records that group others in a category that does not show them as a chat are listed one
  // by one.
  m_allResults.clear();
  for (BaseItem* item : results) {
    if (!item) continue;
    const FriendItem* group = AsConversation(item);
    if (group && !m_chat)
      m_allResults.insert(m_allResults.end(), group->m_children.begin(), group->m_children.end());
    else
      m_allResults.push_back(item);
  }
  // A new record set starts with nothing ticked.
  for (BaseItem* item : m_allResults) item->m_selected = 0;
  m_contactType = ContactType::kAll;
  // Set quietly: the list is built once below, not once more for the option's notification.
  auto* all = m_skin->Control<QRadioButton>(QStringLiteral("opt_all"));
  all->blockSignals(true);
  all->setChecked(true);
  all->blockSignals(false);
  m_search->blockSignals(true);
  m_search->clear();
  m_search->blockSignals(false);
  m_conversation = nullptr;
  m_messages.SetRecords({}, kRowsPerPage, {});
  m_messageModel->SetConversation(m_kind, nullptr);
  const bool files = entry && entry->CopiesFiles();
  m_listModel->SetKind(
      m_kind, m_chat ? CRecordTableModel::Mode::kConversations : CRecordTableModel::Mode::kRecords,
      files);
  m_table->setIconSize(files ? QSize(kTileSize, kTileSize) : QSize());
  m_table->verticalHeader()->setDefaultSectionSize(files ? kTileSize + 4 : 30);
  ApplyContactType(false);
}

void CHistoryRecUI::ApplyContactType(bool keepFilters) {
  ItemList shown;
  for (BaseItem* item : m_allResults)
    if (m_contactType == ContactType::kAll || ContactTypeOf(*item) == m_contactType)
      shown.push_back(item);
  const RecordKind* kind = m_kind;
  const int pageSize =
      m_code == kPhotosCode || m_code == kVideosCode ? kMediaRowsPerPage : kRowsPerPage;
  const ShowType showType = m_list.CurrentShowType();
  const SortOrder sort = m_list.CurrentSort();
  const int letter = m_list.Letter();
  const std::string search = m_list.Search();
  m_list.SetRecords(shown, pageSize,
                    {RecordName, [kind, lang = ProgramLangLookup()](const BaseItem& record,
                                                                    const std::string& needle) {
                       return RecordMatches(record, kind, lang, needle);
                     }});
  // The contact type narrows the set; the other filters stay as chosen.
  if (keepFilters) {
    m_list.SetFilter(static_cast<int>(showType), static_cast<int>(sort), letter);
    if (!search.empty()) m_list.SetSearch(search);
  }
  RefreshList();
}

void CHistoryRecUI::SetFilter(int showType, int sort, int letter) {
  m_list.SetFilter(showType, sort, letter);
  RefreshList();
}

void CHistoryRecUI::SetSearch(const QString& text) {
  m_list.SetSearch(text.trimmed().toStdString());
  RefreshList();
}

void CHistoryRecUI::SetContactType(ContactType type) {
  m_contactType = type;
  ApplyContactType(true);
}

void CHistoryRecUI::RefreshList() {
  const bool contacts = m_code == kContactsCode || m_code == kWeChatContactsCode;
  const CategoryEntry* entry = FindCategory(m_code);
  m_letterBar->setVisible(contacts);
  m_contactTypes->setVisible(m_chat && entry && entry->kind == CategoryKind::kChat);
  m_skin->Control<QWidget>(QStringLiteral("openurl"))->setVisible(m_code == kSafariCode);
  m_skin->Control<QWidget>(QStringLiteral("copyurl"))->setVisible(m_code == kSafariCode);
  m_table->setVisible(!m_chat);
  m_chatList->setVisible(m_chat);
  m_chatPane->setVisible(m_chat);
  m_showType->setText(Tr("ShowAll") + QLatin1Char(' ') +
                      Tr(kShowTypeKeys[static_cast<int>(m_list.CurrentShowType())]));
  m_sort->setText(Tr(kSortKeys[static_cast<int>(m_list.CurrentSort())]));
  if (contacts) RefreshLetters();
  ShowPage(0);
  if (m_chat) {
    const auto rows = m_list.PageRows();
    // The filters may have changed what the open conversation shows.
    m_conversation = nullptr;
    OpenConversation(rows.empty() ? nullptr : AsConversation(rows.front()));
  }
}

void CHistoryRecUI::RefreshLetters() {
  const auto& counts = m_list.LetterCounts();
  const int letter = m_list.Letter();
  for (int i = 0; i < 26; ++i) {
    m_letterButtons[i]->setEnabled(counts[i] > 0);
    m_letterButtons[i]->setChecked(letter == kLetterBase + i);
    m_letterButtons[i]->setToolTip(QString::number(counts[i]));
  }
  m_letterButtons[26]->setChecked(letter < kLetterBase);
}

bool CHistoryRecUI::ShowPage(int page) {
  const bool shown = m_list.ShowPage(page);
  m_listModel->Refresh();
  QTableView* view = m_chat ? m_chatList : m_table;
  QHeaderView* header = view->horizontalHeader();
  if (m_chat) {
    // The name takes what the count and the time leave.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < m_listModel->columnCount(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  } else {
    header->setStretchLastSection(true);
    for (int column = 0; column + 1 < m_listModel->columnCount(); ++column)
      header->setSectionResizeMode(column, QHeaderView::Interactive);
    // Column widths follow the texts of the page shown; very long texts keep a readable width.
    view->resizeColumnsToContents();
    for (int column = 0; column + 1 < m_listModel->columnCount(); ++column)
      if (header->sectionSize(column) > 320) header->resizeSection(column, 320);
  }
  view->scrollToTop();
  RefreshPager(QString(), m_list);
  RefreshSelection();
  return shown;
}

bool CHistoryRecUI::ShowMessagePage(int page) {
  const bool shown = m_messages.ShowPage(page);
  m_messageModel->Refresh();
  m_messageList->scrollToTop();
  RefreshPager(QStringLiteral("msg_"), m_messages);
  return shown;
}

void CHistoryRecUI::OpenConversation(const FriendItem* conversation) {
  if (conversation == m_conversation && conversation) return;
  m_conversation = conversation;
  m_messages.SetRecords(conversation ? conversation->m_children : ItemList{}, kRowsPerPage, {});
  // The pane shows what the list filter asks for: only deleted messages, or only live ones.
  if (m_list.CurrentShowType() != ShowType::kAll)
    m_messages.SetFilter(static_cast<int>(m_list.CurrentShowType()), -1, -1);
  m_messageModel->SetConversation(m_kind, conversation);
  QString title;
  if (conversation) {
    title = QString::fromStdString(conversation->m_name);
    if (title.isEmpty()) title = Tr("UnknownContacts");
  }
  m_chatTitle->setText(title);
  m_skin->Control<QWidget>(QStringLiteral("FriendInfo"))->setEnabled(conversation != nullptr);
  ShowMessagePage(0);
}

void CHistoryRecUI::RefreshPager(const QString& prefix, const CRecordPager& pager) {
  const int pages = pager.PageCount();
  const int page = pager.Page();
  auto button = [&](const char* name) {
    return m_skin->Control<QAbstractButton>(prefix + QLatin1String(name));
  };
  auto* total = m_skin->Control<QLabel>(prefix + QStringLiteral("totaltext"));
  auto* edit = m_skin->Control<QLineEdit>(prefix + QStringLiteral("edit_page"));
  if (pages == 0) {
    total->setText(Tr("Page").trimmed());
    edit->clear();
  } else {
    total->setText(QString::asprintf("%d/%d", page + 1, pages) + Tr("Page"));
    edit->setText(QString::number(page + 1));
  }
  button("btn_startpage")->setEnabled(page > 0);
  button("btn_backpage")->setEnabled(page > 0);
  button("btn_nextpage")->setEnabled(page + 1 < pages);
  button("btn_endpage")->setEnabled(page + 1 < pages);
  button("btn_gotopage")->setEnabled(pages > 0);
  edit->setEnabled(pages > 0);
}

void CHistoryRecUI::RefreshSelection() {
  m_selNumber->setText(TrFormat("SelectedNumber", {QString::number(m_list.SelectedCount())}));
}

void CHistoryRecUI::GoToTypedPage(const QString& prefix) {
  bool ok = false;
  const int typed =
      m_skin->Control<QLineEdit>(prefix + QStringLiteral("edit_page"))->text().toInt(&ok);
  CRecordPager& pager = prefix.isEmpty() ? m_list : m_messages;
  if (!ok || typed < 1 || typed > pager.PageCount()) {
    // An impossible page number is put back to the page shown.
    RefreshPager(prefix, pager);
    return;
  }
  if (prefix.isEmpty())
    ShowPage(typed - 1);
  else
    ShowMessagePage(typed - 1);
}

void CHistoryRecUI::PopupShowTypeMenu() {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("showtype_menu"));
  for (int i = 0; i < 3; ++i) {
    QAction* action = menu.addAction(Tr(kShowTypeKeys[i]));
    action->setCheckable(true);
    action->setChecked(static_cast<int>(m_list.CurrentShowType()) == i);
    connect(action, &QAction::triggered, this, [this, i] { SetFilter(i, -1, -1); });
  }
  menu.exec(m_showType->mapToGlobal(QPoint(0, m_showType->height())));
}

void CHistoryRecUI::PopupSortMenu() {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("sort_menu"));
  for (int i = 0; i < 7; ++i) {
    // Counts sort only lists whose rows have counts: the conversations.
    const bool count = i == static_cast<int>(SortOrder::kNumberDesc) ||
                       i == static_cast<int>(SortOrder::kNumberAsc);
    if (count && !m_chat) continue;
    QAction* action = menu.addAction(Tr(kSortKeys[i]));
    action->setCheckable(true);
    action->setChecked(static_cast<int>(m_list.CurrentSort()) == i);
    connect(action, &QAction::triggered, this, [this, i] { SetFilter(-1, i, -1); });
  }
  menu.exec(m_sort->mapToGlobal(QPoint(0, m_sort->height())));
}

QString CHistoryRecUI::CurrentUrl() const {
  const QModelIndex current = m_table->currentIndex();
  const BaseItem* record = m_listModel->RecordAt(current.isValid() ? current.row() : -1);
  if (!record) return {};
  const LangLookup lang;
  return QString::fromStdString(ColumnText(m_kind, "url", *record, ColumnContext{nullptr, &lang}));
}

void CHistoryRecUI::UrlAction(bool open) {
  const QString url = CurrentUrl();
  if (url.isEmpty()) {
    ShowPrompt(this, Tr("PromptTitle"), Tr("AddrNotExist"));
    return;
  }
  if (open) {
    if (!OpenWebAddress(url)) ShowPrompt(this, Tr("PromptTitle"), Tr("AddrNotExist"));
    return;
  }
  QApplication::clipboard()->setText(url);
  ShowPrompt(this, Tr("PromptTitle"), Tr("LinkCopyed"));
}

void CHistoryRecUI::ShowFriendInfo() {
  if (!m_conversation) return;
  FriendInfo info;
  info.userName = QString::fromStdString(m_conversation->m_name);
  if (const auto* wx = dynamic_cast<const DBITEM_WxFriend*>(m_conversation)) {
    info.nick = QString::fromStdString(wx->m_name);
    info.wxid = QString::fromStdString(wx->m_alias.empty() ? wx->m_userName : wx->m_alias);
    info.phone = QString::fromStdString(wx->m_phone);
    info.address = QString::fromStdString(wx->m_location);
    info.sign = QString::fromStdString(wx->m_signature);
  } else {
    info.nick = info.userName;
    if (m_conversation->m_keyText && *m_conversation->m_keyText != m_conversation->m_name)
      info.wxid = QString::fromStdString(*m_conversation->m_keyText);
  }
  CFriendWnd details(this, info);
  ExecModal(details);
}

void CHistoryRecUI::Notify(const QString& type, const QString& name) {
  if (type == QLatin1String(kNotifyTextChanged)) {
    if (name == QLatin1String("edit_search")) SetSearch(m_search->text());
    return;
  }
  if (type == QLatin1String(kNotifySelectChanged)) {
    for (int i = 0; i < 5; ++i)
      if (name == QLatin1String(kContactOptions[i])) SetContactType(static_cast<ContactType>(i));
    return;
  }
  if (type != QLatin1String(kNotifyClick)) return;
  const bool messages = name.startsWith(QLatin1String("msg_"));
  const QString control = messages ? name.mid(4) : name;
  CRecordPager& pager = messages ? m_messages : m_list;
  auto show = [&](int page) { messages ? ShowMessagePage(page) : ShowPage(page); };
  if (control == QLatin1String("btn_startpage")) {
    show(0);
  } else if (control == QLatin1String("btn_backpage")) {
    show(pager.Page() - 1);
  } else if (control == QLatin1String("btn_nextpage")) {
    show(pager.Page() + 1);
  } else if (control == QLatin1String("btn_endpage")) {
    show(pager.PageCount() - 1);
  } else if (control == QLatin1String("btn_gotopage")) {
    GoToTypedPage(messages ? QStringLiteral("msg_") : QString());
  } else if (name == QLatin1String("btn_search")) {
    SetSearch(m_search->text());
  } else if (name == QLatin1String("selectall")) {
    m_list.ToggleAll();
    m_listModel->Refresh();
    RefreshSelection();
  } else if (name == QLatin1String("btn_ShowType")) {
    PopupShowTypeMenu();
  } else if (name == QLatin1String("btn_ShowSort")) {
    PopupSortMenu();
  } else if (name == QLatin1String("btn_PY")) {
    SetFilter(-1, -1, kNoLetterFilter);
  } else if (name.startsWith(QLatin1String("btn_PY"))) {
    bool ok = false;
    const int letter = name.mid(6).toInt(&ok);
    if (ok && letter >= 0 && letter < 26) SetFilter(-1, -1, kLetterBase + letter);
  } else if (name == QLatin1String("openurl")) {
    UrlAction(true);
  } else if (name == QLatin1String("copyurl")) {
    UrlAction(false);
  } else if (name == QLatin1String("FriendInfo")) {
    ShowFriendInfo();
  } else if (name == QLatin1String("btn_recopvery_to_pc")) {
    emit exportRequested();
  }
}

}  // namespace tarsen::ui
