// The results container on records made in the test: pages and pager states, show type, sort,
// search, the letter filter on Chinese names, selection counts, the deletion style and the chat
// view of a messages conversation. Runs under the offscreen platform.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "app/shell/Config.h"
#include "app/ui/HistoryRecUI.h"
#include "app/ui/MediaTiles.h"
#include "app/ui/MessageDialog.h"
#include "app/ui/PinyinIndex.h"
#include "sources/media/MediaItems.h"
#include "sources/phone/CallItems.h"
#include "sources/phone/ContactItems.h"
#include "sources/phone/MessageItems.h"
#include "sources/safari/SafariItems.h"
#include "sources/whatsapp/WhatsAppItems.h"

namespace fs = std::filesystem;
using namespace tarsen;
using namespace tarsen::ui;

namespace {

constexpr int kCalls = 3;
constexpr int kContacts = 4;
constexpr int kMessages = 5;

template <class T>
T* Find(const CHistoryRecUI& view, const QString& name) {
  T* found = view.Skin().Root()->findChild<T*>(name);
  if (!found) qFatal("no control %s", qPrintable(name));
  return found;
}

void Click(const CHistoryRecUI& view, const QString& name) {
  Find<QAbstractButton>(view, name)->click();
}

// The enabled state of start, back, next and end, and the page label.
struct PagerState {
  bool start, back, next, end;
  QString total;
};

PagerState Pager(const CHistoryRecUI& view, const QString& prefix = {}) {
  return {Find<QAbstractButton>(view, prefix + "btn_startpage")->isEnabled(),
          Find<QAbstractButton>(view, prefix + "btn_backpage")->isEnabled(),
          Find<QAbstractButton>(view, prefix + "btn_nextpage")->isEnabled(),
          Find<QAbstractButton>(view, prefix + "btn_endpage")->isEnabled(),
          Find<QLabel>(view, prefix + "totaltext")->text()};
}

}  // namespace

class HistoryRecTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_temp;
  CRecordArena m_arena;

  // `count` calls; every third one deleted. Names and times count down, so that sorting visibly
  // reorders them.
  ItemList MakeCalls(int count) {
    ItemList calls;
    for (int i = 0; i < count; ++i) {
      auto* call = m_arena.Make<DBITEM_CallHistory>();
      call->m_name = QString::asprintf("caller %03d", count - i).toStdString();
      call->m_address = "+1555000" + std::to_string(i);
      call->m_time = 1.6e9 + (count - i) * 60.0;
      call->m_deleted = i % 3 == 0;
      if (call->m_deleted) {
        call->m_origin.m_carved = true;
        call->m_origin.m_page = 7;
        call->m_origin.m_offset = 4096 * 6 + 100 + i;
        call->m_origin.m_site = CarveSite::kFreeblock;
      }
      calls.push_back(call);
    }
    return calls;
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_temp.isValid());
    setenv("TARSEN_HOME", qPrintable(m_temp.filePath("home")), 1);
    std::string error;
    QVERIFY2(InitSoftCfg(error), error.c_str());
    SwitchLanguage(1);
  }

  void pagesAndPagerStates() {
    const struct {
      const char* what;
      int count;
      int pages;
      int lastRows;
    } kCases[] = {
        {"61 records: 60 and 1", 61, 2, 1},
        {"exactly one page", 60, 1, 60},
        {"empty list", 0, 0, 0},
    };
    for (const auto& c : kCases) {
      qInfo("case: %s", c.what);
      CHistoryRecUI view;
      view.SetRecords(kCalls, MakeCalls(c.count));
      QVERIFY(!view.ChatMode());
      QCOMPARE(view.List().PageCount(), c.pages);
      auto* table = Find<QTableView>(view, "FixedList");
      if (c.pages == 0) {
        const PagerState empty = Pager(view);
        QVERIFY(!empty.start && !empty.back && !empty.next && !empty.end);
        QCOMPARE(empty.total, Tr("Page").trimmed());
        QVERIFY(!Find<QLineEdit>(view, "edit_page")->isEnabled());
        QVERIFY(!Find<QAbstractButton>(view, "btn_gotopage")->isEnabled());
        continue;
      }
      PagerState first = Pager(view);
      QCOMPARE(table->model()->rowCount(), std::min(c.count, 60));
      QVERIFY(!first.start && !first.back);
      QCOMPARE(first.next, c.pages > 1);
      QCOMPARE(first.end, c.pages > 1);
      QCOMPARE(first.total, QStringLiteral("1/%1").arg(c.pages) + Tr("Page"));
      Click(view, "btn_endpage");
      const PagerState last = Pager(view);
      QCOMPARE(table->model()->rowCount(), c.lastRows);
      QCOMPARE(last.start, c.pages > 1);
      QCOMPARE(last.back, c.pages > 1);
      QVERIFY(!last.next && !last.end);
      QCOMPARE(Find<QLineEdit>(view, "edit_page")->text(), QString::number(c.pages));
      // A typed page number jumps there; an impossible one is put back.
      Find<QLineEdit>(view, "edit_page")->setText("1");
      Click(view, "btn_gotopage");
      QCOMPARE(view.List().Page(), 0);
      Find<QLineEdit>(view, "edit_page")->setText("99");
      Click(view, "btn_gotopage");
      QCOMPARE(view.List().Page(), 0);
      QCOMPARE(Find<QLineEdit>(view, "edit_page")->text(), QStringLiteral("1"));
    }
  }

  void photosPageByThirty() {
    CHistoryRecUI view;
    ItemList photos;
    for (int i = 0; i < 31; ++i) {
      auto* photo = m_arena.Make<DBITEM_PhotoItem>();
      photo->m_originalName = "IMG_" + std::to_string(1000 + i) + ".JPG";
      photo->m_time = 1.6e9 + i * 60.0;
      photos.push_back(photo);
    }
    view.SetRecords(12, photos);
    QCOMPARE(view.List().PageCount(), 2);
    QCOMPARE(view.List().PageRows().size(), size_t(30));
  }

  void showTypeSortAndSearch() {
    CHistoryRecUI view;
    const ItemList calls = MakeCalls(61);
    view.SetRecords(kCalls, calls);
    auto* model = Find<QTableView>(view, "FixedList")->model();

    view.SetFilter(static_cast<int>(ShowType::kDeletedOnly), -1, -1);
    QCOMPARE(view.List().RowCount(), 21);
    for (BaseItem* row : view.List().PageRows()) QVERIFY(row->m_deleted);
    view.SetFilter(static_cast<int>(ShowType::kLiveOnly), -1, -1);
    QCOMPARE(view.List().RowCount(), 40);
    view.SetFilter(static_cast<int>(ShowType::kAll), -1, -1);
    QCOMPARE(view.List().RowCount(), 61);
    QVERIFY(Find<QAbstractButton>(view, "btn_ShowType")->text().contains(Tr("ShowAll1")));

    // Names count down in list order: ascending names reverse it, and so does oldest first.
    view.SetFilter(-1, static_cast<int>(SortOrder::kNameAsc), -1);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("caller 001"));
    view.SetFilter(-1, static_cast<int>(SortOrder::kTimeDesc), -1);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("caller 061"));
    view.SetFilter(-1, static_cast<int>(SortOrder::kTimeAsc), -1);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("caller 001"));
    // Sorting or filtering again shows page 0.
    Click(view, "btn_nextpage");
    QCOMPARE(view.List().Page(), 1);
    view.SetFilter(-1, static_cast<int>(SortOrder::kDefault), -1);
    QCOMPARE(view.List().Page(), 0);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("caller 061"));

    // The search looks in every column (the number here) and keeps the other filters.
    Find<QLineEdit>(view, "edit_search")->setText("+15550003");
    QCOMPARE(view.List().RowCount(), 11);  // 3 and 30..39
    view.SetFilter(static_cast<int>(ShowType::kDeletedOnly), -1, -1);
    QCOMPARE(view.List().RowCount(), 5);  // 3, 30, 33, 36 and 39 are deleted
    Find<QLineEdit>(view, "edit_search")->clear();
    QCOMPARE(view.List().RowCount(), 21);

    // Deleted rows are drawn in the deletion style and say where they were found.
    view.SetFilter(static_cast<int>(ShowType::kAll), static_cast<int>(SortOrder::kDefault), -1);
    const QModelIndex deleted = model->index(0, 0);
    const QModelIndex live = model->index(1, 0);
    QCOMPARE(deleted.data(Qt::ForegroundRole).value<QColor>(), QColor::fromRgba(kDeletedColor));
    QVERIFY(!live.data(Qt::ForegroundRole).isValid());
    QCOMPARE(deleted.data(Qt::ToolTipRole).toString(),
             Tr("FoundAt") + ": page 7 offset 24676 freeblock");
    QVERIFY(live.data(Qt::ToolTipRole).toString().isEmpty());
    // A new record set resets every filter.
    view.SetFilter(static_cast<int>(ShowType::kDeletedOnly), static_cast<int>(SortOrder::kNameAsc),
                   -1);
    view.SetRecords(kCalls, calls);
    QCOMPARE(view.List().RowCount(), 61);
    QCOMPARE(view.List().CurrentSort(), SortOrder::kDefault);
  }

  // An earlier version of a live record is recovered but not deleted: its own colour and a
  // tooltip that says so, listed with the deleted records by the recovered-records filter and
  // hidden by the live one.
  void earlierVersionsHaveTheirOwnLook() {
    CHistoryRecUI view;
    const ItemList calls = MakeCalls(3);  // the first is deleted, the others live
    auto* earlier = m_arena.Make<DBITEM_CallHistory>();
    MarkEarlierVersion(*earlier);
    earlier->m_name = "caller before the change";
    earlier->m_origin = calls[0]->m_origin;
    view.SetRecords(kCalls, {calls[0], earlier, calls[1], calls[2]});
    auto* model = Find<QTableView>(view, "FixedList")->model();
    const QModelIndex deletedRow = model->index(0, 0), earlierRow = model->index(1, 0);
    QCOMPARE(deletedRow.data(Qt::ForegroundRole).value<QColor>(), QColor::fromRgba(kDeletedColor));
    QCOMPARE(earlierRow.data(Qt::ForegroundRole).value<QColor>(),
             QColor::fromRgba(kEarlierVersionColor));
    QVERIFY(earlierRow.data(Qt::FontRole).value<QFont>().italic());
    QCOMPARE(earlierRow.data(Qt::ToolTipRole).toString(),
             TrFormat("EarlierVersionFoundAt", {"page 7 offset 24676 freeblock"}));

    view.SetFilter(static_cast<int>(ShowType::kDeletedOnly), -1, -1);
    QCOMPARE(view.List().RowCount(), 2);
    view.SetFilter(static_cast<int>(ShowType::kLiveOnly), -1, -1);
    QCOMPARE(view.List().RowCount(), 2);
    for (BaseItem* row : view.List().PageRows()) QVERIFY(row->m_state == RecordState::kLive);
  }

  void selectionCounts() {
    CHistoryRecUI view;
    const ItemList calls = MakeCalls(61);
    view.SetRecords(kCalls, calls);
    auto* model = Find<QTableView>(view, "FixedList")->model();
    auto* count = Find<QLabel>(view, "selnumber");
    QCOMPARE(count->text(), TrFormat("SelectedNumber", {"0"}));
    QVERIFY(model->setData(model->index(2, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model->setData(model->index(5, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(count->text(), TrFormat("SelectedNumber", {"2"}));
    QCOMPARE(view.Selection(), (ItemList{calls[2], calls[5]}));
    // Select all takes every record of the current filter, on every page, and a second click
    // clears them again.
    view.SetFilter(static_cast<int>(ShowType::kDeletedOnly), -1, -1);
    Click(view, "selectall");
    QCOMPARE(count->text(), TrFormat("SelectedNumber", {"23"}));  // 21 deleted + 2 live
    Click(view, "selectall");
    QCOMPARE(count->text(), TrFormat("SelectedNumber", {"2"}));
    // Unticking counts down; a new record set starts with nothing ticked.
    view.SetFilter(static_cast<int>(ShowType::kAll), -1, -1);
    QVERIFY(model->setData(model->index(2, 0), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(count->text(), TrFormat("SelectedNumber", {"1"}));
    view.SetRecords(kCalls, calls);
    QCOMPARE(count->text(), TrFormat("SelectedNumber", {"0"}));
    QVERIFY(view.Selection().empty());
  }

  void letterFilterOnChineseNames() {
    // First letters of Mandarin readings from the generated table, and Latin letters as they are.
    const struct {
      const char* name;
      int letter;
    } kLetters[] = {{"张伟", 'z' - 'a'}, {"李娜", 'l' - 'a'},
                    {"王芳", 'w' - 'a'}, {"阿明", 'a' - 'a'},
                    {"欧阳", 'o' - 'a'}, {"Alice", 'a' - 'a'},
                    {"bob", 'b' - 'a'},  {"龥", 'y' - 'a'},
                    {"123", -1},         {"", -1}};
    for (const auto& c : kLetters) {
      qInfo("case: %s", c.name);
      QCOMPARE(FirstLetterIndex(QString::fromUtf8(c.name)), c.letter);
    }

    ItemList contacts;
    for (const char* name : {"张伟", "李娜", "阿明", "Alice", "周杰", "8 Ball"}) {
      auto* contact = m_arena.Make<DBITEM_AdrBFriend>();
      contact->m_displayName = name;
      contacts.push_back(contact);
    }
    CHistoryRecUI view;
    view.show();
    view.SetRecords(kContacts, contacts);
    QVERIFY(Find<QWidget>(view, "letter_bar")->isVisible());
    QCOMPARE(view.List().LetterCounts()['a' - 'a'], 2);
    QCOMPARE(view.List().LetterCounts()['z' - 'a'], 2);
    QVERIFY(!Find<QAbstractButton>(view, "btn_PY1")->isEnabled());  // nobody under B
    Click(view, "btn_PY25");
    QCOMPARE(view.List().RowCount(), 2);
    QVERIFY(Find<QAbstractButton>(view, "btn_PY25")->isChecked());
    Click(view, "btn_PY0");
    QCOMPARE(view.List().RowCount(), 2);
    QCOMPARE(QString::fromStdString(RecordName(*view.List().PageRows()[0])),
             QString::fromUtf8("阿明"));
    Click(view, "btn_PY");
    QCOMPARE(view.List().RowCount(), 6);
    // Other categories have no letter bar.
    view.SetRecords(kCalls, MakeCalls(3));
    QVERIFY(!Find<QWidget>(view, "letter_bar")->isVisible());
  }

  void chatViewOfAConversation() {
    // Two conversations; the first holds 61 messages, the sent ones every other message.
    auto* big = m_arena.Make<DBITEM_MsgFriend>();
    big->m_name = "Mia";
    for (int i = 0; i < 61; ++i) {
      auto* message = m_arena.Make<DBITEM_Message>();
      message->m_text = "message " + std::to_string(i);
      message->m_isSent = i % 2;
      message->m_time = 1.6e9 + i;
      message->m_deleted = i == 0;
      message->m_owner = big;
      big->m_children.push_back(message);
    }
    auto* small = m_arena.Make<DBITEM_MsgFriend>();
    small->m_name = "Noah";
    auto* only = m_arena.Make<DBITEM_Message>();
    only->m_text = "hello";
    only->m_owner = small;
    small->m_children.push_back(only);

    CHistoryRecUI view;
    view.show();
    view.SetRecords(kMessages, {big, small});
    QVERIFY(view.ChatMode());
    QVERIFY(Find<QWidget>(view, "ChatList")->isVisible());
    QVERIFY(!Find<QWidget>(view, "FixedList")->isVisible());
    auto* conversations = Find<QTableView>(view, "ChatList")->model();
    QCOMPARE(conversations->rowCount(), 2);
    QCOMPARE(conversations->index(0, 1).data().toString(), QStringLiteral("[61(1)]"));
    QCOMPARE(conversations->index(1, 1).data().toString(), QStringLiteral("[1]"));

    // The first conversation opens by itself; its messages page by 60.
    auto* messages = Find<QListView>(view, "MsgList")->model();
    QCOMPARE(Find<QLabel>(view, "lab_chat_title")->text(), QStringLiteral("Mia"));
    QCOMPARE(messages->rowCount(), 60);
    QVERIFY(!Pager(view, "msg_").back && Pager(view, "msg_").next);
    QCOMPARE(messages->index(0, 0).data(CMessageListModel::kDeletedRole).toBool(), true);
    QCOMPARE(messages->index(0, 0).data(CMessageListModel::kSentRole).toBool(), false);
    QCOMPARE(messages->index(1, 0).data(CMessageListModel::kSentRole).toBool(), true);
    Click(view, "msg_btn_nextpage");
    QCOMPARE(messages->rowCount(), 1);
    QCOMPARE(messages->index(0, 0).data().toString(), QStringLiteral("message 60"));
    QVERIFY(!Pager(view, "msg_").next && Pager(view, "msg_").back);

    // The count sort puts the short conversation first; choosing a row opens it.
    view.SetFilter(-1, static_cast<int>(SortOrder::kNumberAsc), -1);
    Find<QTableView>(view, "ChatList")->setCurrentIndex(conversations->index(0, 0));
    QCOMPARE(Find<QLabel>(view, "lab_chat_title")->text(), QStringLiteral("Noah"));
    QCOMPARE(messages->rowCount(), 1);
    // Only deleted: the conversation without deleted messages goes; the pane shows only the
    // deleted message.
    view.SetFilter(static_cast<int>(ShowType::kDeletedOnly), -1, -1);
    QCOMPARE(conversations->rowCount(), 1);
    QCOMPARE(Find<QLabel>(view, "lab_chat_title")->text(), QStringLiteral("Mia"));
    QCOMPARE(messages->rowCount(), 1);
    // Ticking a conversation selects it for the export.
    QVERIFY(conversations->setData(conversations->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(view.Selection(), (ItemList{big}));
    QVERIFY(view.DeletedOnly());
  }

  void contactTypesNarrowTheConversations() {
    ItemList chats;
    for (bool group : {false, true, false}) {
      auto* chat = m_arena.Make<DBITEM_WhatsAppFriend>();
      chat->m_name = group ? "Family" : "Friend " + std::to_string(chats.size());
      chat->m_group = group;
      auto* message = m_arena.Make<DBITEM_WhatsApp>();
      message->m_text = "hi";
      message->m_deleted = chats.size() == 2;
      message->m_owner = chat;
      chat->m_children.push_back(message);
      chats.push_back(chat);
    }
    CHistoryRecUI view;
    view.SetRecords(10, chats);
    QVERIFY(view.ChatMode());
    view.SetFilter(static_cast<int>(ShowType::kDeletedOnly), -1, -1);
    QCOMPARE(view.List().RowCount(), 1);
    // The contact type keeps the show type chosen before.
    view.SetContactType(ContactType::kFriend);
    QCOMPARE(view.List().RowCount(), 1);
    QCOMPARE(view.List().CurrentShowType(), ShowType::kDeletedOnly);
    view.SetFilter(static_cast<int>(ShowType::kAll), -1, -1);
    QCOMPARE(view.List().RowCount(), 2);
    view.SetContactType(ContactType::kGroup);
    QCOMPARE(view.List().RowCount(), 1);
    QCOMPARE(QString::fromStdString(RecordName(*view.List().PageRows()[0])),
             QStringLiteral("Family"));
    view.SetContactType(ContactType::kAll);
    QCOMPARE(view.List().RowCount(), 3);
  }

  void pictureTiles() {
    const struct {
      const char* what;
      QSize picture;
      QRect placed;
    } kCases[] = {
        {"small: unscaled, centred", {50, 30}, {15, 25, 50, 30}},
        {"exactly a tile", {80, 80}, {0, 0, 80, 80}},
        {"wide: 80 wide", {160, 80}, {0, 20, 80, 40}},
        {"tall: 80 high, width truncated", {70, 210}, {27, 0, 26, 80}},
        {"empty", {0, 0}, {}},
    };
    for (const auto& c : kCases) {
      qInfo("case: %s", c.what);
      QCOMPARE(TileRect(c.picture), c.placed);
    }
    // A wide red picture fills the tile's middle band and leaves the rest transparent.
    QImage red(200, 100, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString png = m_temp.filePath("red.png");
    QVERIFY(red.save(png));
    const QImage tile = LoadTile(png);
    QCOMPARE(tile.size(), QSize(kTileSize, kTileSize));
    QCOMPARE(QColor(tile.pixel(40, 40)), QColor(Qt::red));
    QCOMPARE(qAlpha(tile.pixel(40, 5)), 0);
    // GIFs and files that are no picture keep the type image.
    QFile gif(m_temp.filePath("anim.gif"));
    QVERIFY(gif.open(QIODevice::WriteOnly));
    gif.write(
        QByteArray::fromHex("474946383961010001008000000000ffffff21f90401000000002c00000000"
                            "010001000002024401003b"));
    gif.close();
    QVERIFY(LoadTile(gif.fileName()).isNull());
    QFile text(m_temp.filePath("note.jpg"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    QVERIFY(LoadTile(text.fileName()).isNull());
    QVERIFY(!OpenMediaFile(nullptr, m_temp.filePath("missing.mov")));
  }

  void safariRowActions() {
    auto* page = m_arena.Make<DBITEM_Safari>();
    page->m_title = "Example";
    page->m_url = "https://www.example.com/a?b=1";
    auto* gone = m_arena.Make<DBITEM_Safari>();
    gone->m_title = "Recovered visit";
    gone->m_deleted = 1;
    QStringList prompts;
    CMessageDialog::SetPromptHook([&](const PromptInfo& info) {
      prompts << info.message;
      return kPromptPositive;
    });
    CHistoryRecUI view;
    view.show();
    view.SetRecords(7, {page, gone});
    QVERIFY(Find<QWidget>(view, "copyurl")->isVisible());
    auto* table = Find<QTableView>(view, "FixedList");
    // Copying a row's address puts it on the clipboard and says so; a row without an address (or
    // no row) says there is none.
    table->setCurrentIndex(table->model()->index(0, 0));
    Click(view, "copyurl");
    QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(page->m_url));
    QCOMPARE(prompts.value(0), Tr("LinkCopyed"));
    table->setCurrentIndex(table->model()->index(1, 0));
    Click(view, "openurl");
    QCOMPARE(prompts.value(1), Tr("AddrNotExist"));
    CMessageDialog::SetPromptHook({});
    view.SetRecords(kCalls, MakeCalls(1));
    QVERIFY(!Find<QWidget>(view, "copyurl")->isVisible());
  }
};

QTEST_MAIN(HistoryRecTest)
#include "HistoryRecTest.moc"
