// The item models of the results view, over a CRecordPager's current page: the record table (the
// columns the exports use, from the category's RecordKind), the conversation list of the chat
// categories and the messages of one conversation. Rows are computed when the view asks for them,
// so a page costs the same whatever the size of the list. Deleted and recovered records are drawn
// in the deletion style, with where they were found as their tooltip.
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QStyledItemDelegate>
#include <string>

#include "app/ui/RecordPager.h"
#include "core/LangLookup.h"
#include "report/RecordColumns.h"

namespace tarsen::ui {

// The text a record is sorted by name and filtered by letter with: a conversation's or contact's
// name, else the record's key text.
std::string RecordName(const BaseItem& record);
// Whether `record` (or, for a conversation, its name or any of its records) holds `lowerNeedle`
// in one of the fields `kind` lists (times excepted); ASCII letters compare without case.
bool RecordMatches(const BaseItem& record, const RecordKind* kind, const LangLookup& lang,
                   const std::string& lowerNeedle);
// The tooltip of a recovered record: where it was found and, for an earlier version of a live
// record or a row of a damaged database, its state.
QString DeletedToolTip(const BaseItem& record);
// True when the record is a message the phone's owner sent: its "direction" column reads the
// language's "Send". Chat categories declare that column; a record without it counts as received.
bool IsSentMessage(const RecordKind* kind, const BaseItem& record, const ColumnContext& context);
// The local file a media record stands for: its "file" column (the copied or converted file).
inline constexpr const char kFileColumn[] = "file";
// The named column's text of `record`, or empty when `kind` has no such column.
std::string ColumnText(const RecordKind* kind, const char* name, const BaseItem& record,
                       const ColumnContext& context);

inline constexpr QRgb kDeletedColor = 0xffd14343;
// Not the deletion red: the user deleted nothing, the record still exists in a newer form.
inline constexpr QRgb kEarlierVersionColor = 0xff2f6fb0;
// The colour a recovered record is drawn in; invalid for a live record.
QColor RecoveredColor(const BaseItem& record);

class CRecordTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum class Mode { kRecords, kConversations };
  CRecordTableModel(CRecordPager& pager, QObject* parent = nullptr);

  // The columns to show; `kind` may be null (one column of the records' display text). With
  // `tiles`, the first column shows the picture tile of the record's "file" column.
  void SetKind(const RecordKind* kind, Mode mode, bool tiles = false);
  // Re-reads the pager's current page and the header texts (after a page change, a filter or a
  // language switch).
  void Refresh();
  BaseItem* RecordAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 signals:
  void selectionCountChanged();

 private:
  QString CellAt(const BaseItem& record, int row, int column) const;

  CRecordPager& m_pager;
  const RecordKind* m_kind = nullptr;
  Mode m_mode = Mode::kRecords;
  std::vector<const RecordColumn*> m_columns;
  bool m_tiles = false;
  mutable QHash<const BaseItem*, QImage> m_tileCache;  // tiles of the page shown
  QStringList m_titles;
  LangLookup m_lang;
};

// The messages of one conversation, one page at a time, drawn as chat bubbles.
class CMessageListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  // kDeletedRole: any recovered record (deleted, earlier version, damaged database);
  // kRecoveredColorRole: the colour that record is drawn in.
  enum Role { kSentRole = Qt::UserRole + 1, kMetaRole, kDeletedRole, kRecoveredColorRole };
  CMessageListModel(CRecordPager& pager, QObject* parent = nullptr);
  void SetConversation(const RecordKind* kind, const FriendItem* conversation);
  void Refresh();

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  CRecordPager& m_pager;
  const RecordKind* m_kind = nullptr;
  const FriendItem* m_conversation = nullptr;
  LangLookup m_lang;
};

// Bubbles: received messages on the left, sent ones on the right in the accent colour, deleted
// ones outlined in the deletion colour; the time (and the sender in groups) above the text.
class CChatBubbleDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace tarsen::ui
