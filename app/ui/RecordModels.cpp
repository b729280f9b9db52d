#include "app/ui/RecordModels.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <algorithm>

#include "app/ui/MediaTiles.h"
#include "app/ui/SkinLayout.h"
#include "core/Provenance.h"
#include "pipeline/Lang.h"

namespace tarsen::ui {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Free text as one table line: line breaks become spaces and long texts end in an ellipsis.
QString OneLine(QString text) {
  constexpr int kMaxChars = 200;
  text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  if (text.size() > kMaxChars) text = text.left(kMaxChars) + QChar(0x2026);
  return text;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `needle` is lower-case already; the text is compared without copying it.
bool ContainsLower(const std::string& text, const std::string& needle) {
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [](char a, char b) { return LowerAscii(a) == b; }) != text.end();
}

// The searched fields are the named ones `show` lists, times excepted: a search is for names and
// texts, and formatting a million times would make it crawl.
bool FieldsMatch(const BaseItem& record, const RecordKind* kind, const ColumnContext& context,
                 const std::string& needle) {
  if (kind) {
    for (const RecordColumn& column : kind->columns) {
      if (!(column.outputs & kInShow) || !*column.name || !column.value ||
          column.type == ColumnType::kTime)
        continue;
      const CellValue value = column.value(record, context);
      if (const auto* text = std::get_if<std::string>(&value)) {
        if (ContainsLower(*text, needle)) return true;
      } else if (ContainsLower(CellText(value, column.type), needle)) {
        return true;
      }
    }
    return false;
  }
  return (record.m_keyText && ContainsLower(*record.m_keyText, needle)) ||
         (record.m_displayText && ContainsLower(*record.m_displayText, needle));
}

const FriendItem* AsGroup(const BaseItem* item) {
  const auto* group = dynamic_cast<const FriendItem*>(item);
  return group && !group->m_children.empty() ? group : nullptr;
}

}  // namespace

std::string RecordName(const BaseItem& record) {
  if (const auto* group = dynamic_cast<const FriendItem*>(&record)) return group->m_name;
  if (record.m_keyText) return *record.m_keyText;
  return record.m_displayText ? *record.m_displayText : std::string();
}

bool RecordMatches(const BaseItem& record, const RecordKind* kind, const LangLookup& lang,
                   const std::string& lowerNeedle) {
  if (lowerNeedle.empty()) return true;
  if (const FriendItem* group = AsGroup(&record)) {
    if (ContainsLower(group->m_name, lowerNeedle)) return true;
    const ColumnContext context{group, &lang};
    for (const BaseItem* child : group->m_children)
      if (child && FieldsMatch(*child, kind, context, lowerNeedle)) return true;
    return false;
  }
  return FieldsMatch(record, kind, ColumnContext{record.m_owner, &lang}, lowerNeedle);
}

QString DeletedToolTip(const BaseItem& record) {
  const std::string found = FormatCarveOrigin(record.m_origin);
  if (record.m_state == RecordState::kEarlierVersion)
    return found.empty() ? Tr("EarlierVersion") : TrFormat("EarlierVersionFoundAt", {Q(found)});
  if (record.m_deleted)
    return found.empty() ? Tr("Deleted") : Tr("FoundAt") + QStringLiteral(": ") + Q(found);
  if (record.m_state == RecordState::kDamagedDatabase)
    return Q(RecordStateText(record)) +
           (found.empty() ? QString() : QStringLiteral(": ") + Q(found));
  return {};
}

QColor RecoveredColor(const BaseItem& record) {
  if (record.m_state == RecordState::kEarlierVersion) return QColor::fromRgba(kEarlierVersionColor);
  if (record.m_deleted || record.m_state == RecordState::kDamagedDatabase)
    return QColor::fromRgba(kDeletedColor);
  return {};
}

std::string ColumnText(const RecordKind* kind, const char* name, const BaseItem& record,
                       const ColumnContext& context) {
  if (!kind) return {};
  for (const RecordColumn& column : kind->columns)
    if (std::string_view(column.name) == name && column.value)
      return CellText(column.value(record, context), column.type);
  return {};
}

bool IsSentMessage(const RecordKind* kind, const BaseItem& record, const ColumnContext& context) {
  const std::string sent = context.Lang("Send");
  return !sent.empty() && ColumnText(kind, "direction", record, context) == sent;
}

// --- record table ---------------------------------------------------------------------------

CRecordTableModel::CRecordTableModel(CRecordPager& pager, QObject* parent)
    : QAbstractTableModel(parent), m_pager(pager) {}

void CRecordTableModel::SetKind(const RecordKind* kind, Mode mode, bool tiles) {
  beginResetModel();
  m_kind = kind;
  m_mode = mode;
  m_tiles = tiles;
  m_columns.clear();
  if (kind)
    for (const RecordColumn& column : kind->columns)
      if (column.outputs & kInTable) m_columns.push_back(&column);
  endResetModel();
  Refresh();
}

void CRecordTableModel::Refresh() {
  beginResetModel();
  m_tileCache.clear();
  m_lang = ProgramLangLookup();
  m_titles.clear();
  if (m_mode == Mode::kConversations) {
    m_titles << Tr("GroupName") << Tr("RecordCount") << Tr("LastTime");
  } else if (m_kind) {
    const QStringList header = Tr(m_kind->headerKey).split(QLatin1Char(','));
    for (size_t i = 0; i < m_columns.size(); ++i)
      m_titles << (static_cast<int>(i) < header.size() ? header[static_cast<int>(i)]
                                                       : QString::fromLatin1(m_columns[i]->name));
  } else {
    m_titles << Tr("GroupName");
  }
  endResetModel();
}

BaseItem* CRecordTableModel::RecordAt(int row) const {
  const auto rows = m_pager.PageRows();
  return row >= 0 && static_cast<size_t>(row) < rows.size() ? rows[static_cast<size_t>(row)]
                                                            : nullptr;
}

int CRecordTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_pager.PageRows().size());
}

int CRecordTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
}

QString CRecordTableModel::CellAt(const BaseItem& record, int row, int column) const {
  if (m_mode == Mode::kConversations) {
    const RowFacts facts = m_pager.FactsAt(row);
    switch (column) {
      case 0: {
        const auto* group = dynamic_cast<const FriendItem*>(&record);
        const QString name = group ? Q(group->m_name) : QString();
        return name.isEmpty() ? Tr("UnknownContacts") : name;
      }
      case 1:
        return facts.deleted ? QString::asprintf("[%d(%d)]", facts.children, facts.deleted)
                             : QString::asprintf("[%d]", facts.children);
      default:
        return Q(FormatRecordTime(facts.time));
    }
  }
  if (!m_kind) return OneLine(Q(RecordName(record)));
  const RecordColumn* columnDef = m_columns[static_cast<size_t>(column)];
  if (!columnDef->value) return {};
  const ColumnContext context{record.m_owner, &m_lang};
  return OneLine(Q(CellText(columnDef->value(record, context), columnDef->type)));
}

QVariant CRecordTableModel::data(const QModelIndex& index, int role) const {
  const BaseItem* record = RecordAt(index.row());
  if (!record || index.column() >= columnCount()) return {};
  // Sources mark a conversation deleted as soon as it holds a deleted message; the list marks the
  // conversation itself only when nothing of it is left on the phone, and its count otherwise.
  const RowFacts facts = m_pager.FactsAt(index.row());
  const bool conversation = m_mode == Mode::kConversations && facts.children > 0;
  const bool deleted = conversation
                           ? facts.deleted == facts.children
                           : record->m_deleted || record->m_state == RecordState::kDamagedDatabase;
  switch (role) {
    case Qt::DisplayRole:
      return CellAt(*record, index.row(), index.column());
    case Qt::CheckStateRole:
      if (index.column() == 0) return record->m_selected ? Qt::Checked : Qt::Unchecked;
      return {};
    case Qt::DecorationRole: {
      if (!m_tiles || index.column() != 0) return {};
      auto cached = m_tileCache.find(record);
      if (cached == m_tileCache.end()) {
        const ColumnContext context{record->m_owner, &m_lang};
        cached = m_tileCache.insert(record,
                                    LoadTile(Q(ColumnText(m_kind, kFileColumn, *record, context))));
      }
      if (cached->isNull()) return {};
      return *cached;
    }
    case Qt::ForegroundRole:
      if (deleted) return conversation ? QColor::fromRgba(kDeletedColor) : RecoveredColor(*record);
      if (conversation && index.column() == 1 && facts.deleted)
        return QColor::fromRgba(kDeletedColor);
      return {};
    case Qt::FontRole:
      if (deleted) {
        QFont font;
        font.setItalic(true);
        return font;
      }
      return {};
    case Qt::ToolTipRole:
      if (conversation)
        return facts.deleted ? QStringLiteral("%1: %2").arg(Tr("DeletedCount")).arg(facts.deleted)
                             : QString();
      if (deleted) return DeletedToolTip(*record);
      return {};
    case Qt::TextAlignmentRole:
      if (m_mode == Mode::kConversations && index.column() == 1)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default:
      return {};
  }
}

QVariant CRecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= m_titles.size())
    return {};
  return m_titles[section];
}

Qt::ItemFlags CRecordTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (index.column() == 0) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

bool CRecordTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  BaseItem* record = RecordAt(index.row());
  if (!record || role != Qt::CheckStateRole || index.column() != 0) return false;
  m_pager.SetSelected(*record, value.toInt() == Qt::Checked);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  emit selectionCountChanged();
  return true;
}

// --- messages -------------------------------------------------------------------------------

CMessageListModel::CMessageListModel(CRecordPager& pager, QObject* parent)
    : QAbstractListModel(parent), m_pager(pager) {}

void CMessageListModel::SetConversation(const RecordKind* kind, const FriendItem* conversation) {
  m_kind = kind;
  m_conversation = conversation;
  Refresh();
}

void CMessageListModel::Refresh() {
  beginResetModel();
  m_lang = ProgramLangLookup();
  endResetModel();
}

int CMessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_pager.PageRows().size());
}

QVariant CMessageListModel::data(const QModelIndex& index, int role) const {
  const auto rows = m_pager.PageRows();
  if (index.row() < 0 || static_cast<size_t>(index.row()) >= rows.size()) return {};
  const BaseItem& record = *rows[static_cast<size_t>(index.row())];
  const ColumnContext context{m_conversation, &m_lang};
  switch (role) {
    case Qt::DisplayRole: {
      std::string text = ColumnText(m_kind, "text", record, context);
      // A message without text sent a file: name it instead of drawing an empty bubble.
      for (const char* column : {"media", "attachments"})
        if (text.empty()) text = ColumnText(m_kind, column, record, context);
      if (text.empty() && record.m_displayText) text = *record.m_displayText;
      return Q(text);
    }
    case kSentRole:
      return IsSentMessage(m_kind, record, context);
    case kMetaRole: {
      QString meta = Q(FormatRecordTime(record.m_time));
      if (!IsSentMessage(m_kind, record, context)) {
        // In a group the sender's name tells who wrote; else the conversation's name.
        std::string sender = ColumnText(m_kind, "sender", record, context);
        if (sender.empty() && record.m_sender && record.m_sender != m_conversation)
          sender = record.m_sender->m_name;
        if (!sender.empty()) meta = Q(sender) + QStringLiteral("  ") + meta;
      }
      return meta;
    }
    case kDeletedRole:
      return record.m_deleted != 0 || record.m_state == RecordState::kDamagedDatabase;
    case kRecoveredColorRole:
      return RecoveredColor(record);
    case Qt::ToolTipRole:
      return DeletedToolTip(record);
    default:
      return {};
  }
}

// --- bubbles --------------------------------------------------------------------------------

namespace {
constexpr int kBubblePadding = 8;
constexpr int kRowMargin = 6;
constexpr double kBubbleShare = 0.7;  // of the row's width

// The text's box inside a bubble and the flags to draw it with: wrapped at words, or anywhere
// when a word (a long link) is wider than the bubble may be.
std::pair<QRect, int> TextRect(const QFontMetrics& metrics, int rowWidth, const QString& text) {
  const int maxWidth = std::max(80, static_cast<int>(rowWidth * kBubbleShare) - 2 * kBubblePadding);
  const QRect bounds(0, 0, maxWidth, 100000);
  QRect box = metrics.boundingRect(bounds, Qt::TextWordWrap, text);
  if (box.width() <= maxWidth) return {box, Qt::TextWordWrap};
  const int anywhere = Qt::TextWordWrap | Qt::TextWrapAnywhere;
  return {metrics.boundingRect(bounds, anywhere, text), anywhere};
}
}  // namespace

QSize CChatBubbleDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  const QFontMetrics metrics(option.font);
  const QRect text = TextRect(metrics, option.rect.width() > 0 ? option.rect.width() : 600,
                              index.data(Qt::DisplayRole).toString())
                         .first;
  const int meta = metrics.height();
  if (index.data(Qt::DisplayRole).toString().isEmpty())
    return {option.rect.width(), meta + 2 * kRowMargin};
  return {option.rect.width(), meta + text.height() + 2 * kBubblePadding + 2 * kRowMargin};
}

void CChatBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QFontMetrics metrics(option.font);
  const QString text = index.data(Qt::DisplayRole).toString();
  const bool sent = index.data(CMessageListModel::kSentRole).toBool();
  const bool deleted = index.data(CMessageListModel::kDeletedRole).toBool();
  const QColor recovered = index.data(CMessageListModel::kRecoveredColorRole).value<QColor>();
  const QRect row = option.rect.adjusted(12, kRowMargin, -12, -kRowMargin);
  const auto [textSize, textFlags] = TextRect(metrics, option.rect.width(), text);

  QFont small = option.font;
  small.setPointSizeF(option.font.pointSizeF() * 0.85);
  painter->setFont(small);
  painter->setPen(QColor(0x8a, 0x8f, 0x98));
  const QRect metaRect(row.left(), row.top(), row.width(), metrics.height());
  painter->drawText(metaRect, (sent ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                    index.data(CMessageListModel::kMetaRole).toString());

  if (text.isEmpty()) {
    painter->restore();
    return;
  }
  const int bubbleWidth = textSize.width() + 2 * kBubblePadding;
  const int bubbleHeight = textSize.height() + 2 * kBubblePadding;
  const int left = sent ? row.right() - bubbleWidth : row.left();
  const QRect bubble(left, metaRect.bottom() + 2, bubbleWidth, bubbleHeight);
  QPainterPath path;
  path.addRoundedRect(bubble, 8, 8);
  const QColor fill = sent ? QColor(0xd7, 0xec, 0xff) : QColor(0xf1, 0xf2, 0xf4);
  painter->fillPath(path, fill);
  if (deleted) {
    painter->setPen(QPen(recovered, 1.5, Qt::DashLine));
    painter->drawPath(path);
  }
  painter->setFont(option.font);
  painter->setPen(deleted ? recovered : QColor(0x1f, 0x23, 0x28));
  painter->drawText(
      bubble.adjusted(kBubblePadding, kBubblePadding, -kBubblePadding, -kBubblePadding), textFlags,
      text);
  if (option.state & QStyle::State_Selected) {
    painter->setPen(QPen(option.palette.highlight().color(), 2));
    painter->drawPath(path);
  }
  painter->restore();
}

}  // namespace tarsen::ui
