// The columns of the file categories. Their exports copy files; these columns are what `show`,
// JSON and the views list for each file.
#include "sources/media/MediaItems.h"

#include "report/RecordColumns.h"

namespace tarsen {
namespace {

const char* AttachmentKindName(int32_t type) {
  switch (type) {
    case DBITEM_Attachment::kPicture:
      return "picture";
    case DBITEM_Attachment::kVideo:
      return "video";
    case DBITEM_Attachment::kVoice:
      return "voice";
    default:
      return "other";
  }
}

}  // namespace

const RecordKind& PhotoRecordKind() {
  using P = const DBITEM_PhotoItem&;
  static const RecordKind kKind = {
      "",
      {GroupNameColumn("day"),
       {"name", ColumnType::kField,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<P>(r).m_fileName;
        }},
       {"captured", ColumnType::kField,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<P>(r).m_captureText;
        }},
       {"size", ColumnType::kNumber,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<P>(r).m_size;
        }},
       {"width", ColumnType::kNumber,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<int64_t>(static_cast<P>(r).m_originalWidth);
        }},
       {"height", ColumnType::kNumber,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<int64_t>(static_cast<P>(r).m_originalHeight);
        }},
       {"original_name", ColumnType::kField,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<P>(r).m_originalName;
        }},
       {"file", ColumnType::kField, [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<P>(r).m_localPath;
        }}}};
  return kKind;
}

const RecordKind& VoiceMemoRecordKind() {
  using V = const DBITEM_NoteVoice&;
  static const RecordKind kKind = {
      "",
      {{"label", ColumnType::kField,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<V>(r).m_label;
        }},
       RecordTimeColumn("recorded"),
       {"duration_s", ColumnType::kNumber,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<V>(r).m_duration;
        }},
       {"size", ColumnType::kNumber,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<V>(r).m_size;
        }},
       {"file", ColumnType::kField, [](const BaseItem& r, const ColumnContext&) -> CellValue {
          const V v = static_cast<V>(r);
          return v.m_localPath.empty() ? std::string("(not in the backup)") : v.m_localPath;
        }}}};
  return kKind;
}

const RecordKind& AttachmentRecordKind() {
  using A = const DBITEM_Attachment&;
  static const RecordKind kKind = {
      "",
      {GroupNameColumn("day"),
       {"name", ColumnType::kField,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<A>(r).m_fileName;
        }},
       RecordTimeColumn("time"),
       {"kind", ColumnType::kField,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return std::string(AttachmentKindName(static_cast<A>(r).m_mediaType));
        }},
       {"size", ColumnType::kNumber,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<A>(r).m_size;
        }},
       {"path", ColumnType::kField, [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<A>(r).m_relativePath;
        }}}};
  return kKind;
}

}  // namespace tarsen
