// Calls from CallHistory.storedata (HomeDomain, Library/CallHistoryDB/CallHistory.storedata).
// Column facts come from the ZCALLRECORD schemas of iOS 9.3.5 (18 columns), 10.3.3 and 11.2 (21)
// and 17 (30, no ZDEVICE_ID, ZADDRESS moved forward). Carved cells are read at the live table's
// own column positions; the fixed positions below only serve a store whose schema cannot be read.
#include "sources/phone/CallHistoryDB.h"

#include <memory>
#include <set>

#include "carver/SqliteCarver.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "report/RecordColumns.h"
#include "sources/common/LiveVersions.h"
#include "sources/common/SourceKit.h"
#include "sources/phone/AddressBookDB.h"
#include "sources/phone/PhoneNumbers.h"

namespace tarsen {

namespace {

const char* const kTables[] = {"ZCALLRECORD", "call"};
// ZCALLTYPE: a cellular call, a FaceTime video call, a FaceTime audio call (iOS 8 and later; 0 is
// a call of another app's calling service).
constexpr int32_t kCallTypePhone = 1;
constexpr int32_t kCallTypeFaceTimeVideo = 8;
constexpr int32_t kCallTypeFaceTimeAudio = 16;
// ZDISCONNECTED_CAUSE of an incoming call the user rejected.
constexpr int32_t kCauseDeclined = 6;
// Stores with fewer columns predate the layouts the carver profile knows.
constexpr int kMinCarvedCells = 21;
// The store layout without ZDEVICE_ID, whose texts sit one cell earlier.
constexpr int kShortLayoutCells = 23;

// Where the texts sit in the 21- and 23-column stores, for a store whose column names are unknown:
// the 23-column layout has no ZDEVICE_ID, so its texts sit one cell earlier.
void SetFixedPositions(CTableColumns& columns, int cellCount) {
  const bool shortLayout = cellCount == kShortLayoutCells;
  const int b = shortLayout ? 14 : 15;
  const int address = cellCount > b + 7 ? b + 7 : (cellCount > b + 5 ? b + 5 : -1);
  columns.SetFallback({{"Z_PK", 0},
                       {"Z_ENT", 1},
                       {"Z_OPT", 2},
                       {"ZANSWERED", 3},
                       {"ZCALLTYPE", 5},
                       {"ZDISCONNECTED_CAUSE", 6},
                       {"ZFACE_TIME_DATA", 7},
                       {"ZHANDLE_TYPE", 8},
                       {"ZNUMBER_AVAILABILITY", 9},
                       {"ZORIGINATED", 10},
                       {"ZREAD", 11},
                       {"ZDATE", 12},
                       {"ZDURATION", 13},
                       {"ZDEVICE_ID", shortLayout ? -1 : 14},
                       {"ZISO_COUNTRY_CODE", b},
                       {"ZLOCATION", b + 1},
                       {"ZNAME", b + 2},
                       {"ZSERVICE_PROVIDER", b + 3},
                       {"ZUNIQUE_ID", b + 4},
                       {"ZADDRESS", address}});
}

int32_t FieldInt(CppSQLite3Query& query, const char* name) {
  return static_cast<int32_t>(TextToInt64(ColumnText(query, name)));
}

std::string FieldText(CppSQLite3Query& query, const char* name) {
  return Utf8ToWide(ColumnText(query, name));
}

// What the call record says. The date and duration are compared as shown, to the millisecond:
// the live read gets them through text, the carver from the record's bytes.
uint64_t CallContent(const DBITEM_CallHistory& call) {
  return ContentHash({call.m_address, FormatText("%.3f", call.m_rawDate),
                      FormatText("%.3f", static_cast<double>(call.m_duration)),
                      std::to_string(call.m_originated), std::to_string(call.m_answered),
                      std::to_string(call.m_callType), std::to_string(call.m_disconnectedCause),
                      call.m_name, call.m_location});
}

}  // namespace

CCallHistoryDB::CCallHistoryDB(CFileListDB* manifest, const CAddressBookDB* contacts)
    : m_manifest(manifest), m_contacts(contacts) {}

CCallHistoryDB::~CCallHistoryDB() = default;

std::string CCallHistoryDB::GetTableName(int index) {
  if (m_mode != 0 || index < 0 || index > kTableLegacyCall) return std::string();
  return kTables[index];
}

void CCallHistoryDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (m_mode == 0 && kind == kTableCallRecord) {
    auto* call = m_arena.Make<DBITEM_CallHistory>();
    call->m_pk = FieldInt(query, "Z_PK");
    call->m_ent = FieldInt(query, "Z_ENT");
    call->m_opt = FieldInt(query, "Z_OPT");
    call->m_answered = FieldInt(query, "ZANSWERED");
    call->m_answered2 = call->m_answered;
    call->m_callType = FieldInt(query, "ZCALLTYPE");
    call->m_disconnectedCause = FieldInt(query, "ZDISCONNECTED_CAUSE");
    call->m_faceTimeData = FieldInt(query, "ZFACE_TIME_DATA");
    call->m_handleType = FieldInt(query, "ZHANDLE_TYPE");
    call->m_numberAvailability = FieldInt(query, "ZNUMBER_AVAILABILITY");
    call->m_originated = FieldInt(query, "ZORIGINATED");
    call->m_read = FieldInt(query, "ZREAD");
    call->m_duration = static_cast<float>(TextToReal(ColumnText(query, "ZDURATION")));
    call->m_deviceId = FieldText(query, "ZDEVICE_ID");  // absent from iOS 17 stores
    call->m_isoCountryCode = FieldText(query, "ZISO_COUNTRY_CODE");
    call->m_location = FieldText(query, "ZLOCATION");
    call->m_name = FieldText(query, "ZNAME");
    call->m_serviceProvider = FieldText(query, "ZSERVICE_PROVIDER");
    call->m_uniqueId = FieldText(query, "ZUNIQUE_ID");
    call->m_address = FieldText(query, "ZADDRESS");
    call->m_rawDate = TextToReal(ColumnText(query, "ZDATE"));
    call->m_time = AppleSecondsToUnix(call->m_rawDate);
    out = call;
  } else if (m_mode == 0 && kind == kTableLegacyCall) {
    // call_history.db: Unix seconds, whole-second durations, bit 0 of flags marks outgoing calls.
    auto* call = m_arena.Make<DBITEM_CallHistory>();
    call->m_pk = FieldInt(query, "ROWID");
    call->m_address = FieldText(query, "address");
    call->m_name = FieldText(query, "name");
    call->m_isoCountryCode = FieldText(query, "country_code");
    call->m_time = TextToReal(ColumnText(query, "date"));
    call->m_rawDate = call->m_time - kAppleEpochOffset;
    call->m_duration = static_cast<float>(TextToReal(ColumnText(query, "duration")));
    call->m_originated = FieldInt(query, "flags") & 1;
    // The older table keeps no answered flag; an incoming call that lasted no time was missed.
    call->m_answered = call->m_duration > 0.0f ? 1 : 0;
    call->m_answered2 = call->m_answered;
    call->m_callType = kCallTypePhone;
    out = call;
  }
  CDbSqlite::ParseRow(kind, out, query);
}

int CCallHistoryDB::Open(const std::string& path, int mode) {
  if (!CDbSqlite::Open(path, mode)) return 0;
  if (mode != 0) return 1;

  ItemList live;
  m_expectedCells = LoadTable(kTableCallRecord, live);
  if (m_expectedCells == 0 && live.empty()) LoadTable(kTableLegacyCall, live);
  m_callList.reserve(live.size());
  for (BaseItem* item : live) m_callList.push_back(static_cast<DBITEM_CallHistory*>(item));
  m_liveCount = static_cast<int>(m_callList.size());
  ThrowIfStopped(m_stop);

  if (m_expectedCells >= kMinCarvedCells) CarveCalls();
  for (DBITEM_CallHistory* call : m_callList) {
    m_rowIndex[call->m_pk] = call;
    m_duplicates[CallKey(*call)] = call;
  }
  std::vector<DBITEM_CallHistory*> kept;
  // An earlier version shares its call's date and often its number: it is told from other copies
  // of itself by its whole content instead.
  std::set<std::pair<std::string, uint64_t>> earlier;
  for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
    std::string key = CallKey(**it);
    if ((*it)->m_state == RecordState::kEarlierVersion) {
      if (!earlier.emplace((*it)->m_uniqueId, CallContent(**it)).second) continue;
    } else if (m_duplicates.count(key)) {
      continue;
    }
    DBITEM_CallHistory* call = m_arena.Adopt(std::move(*it));
    kept.push_back(call);
    m_rowIndex[call->m_pk] = call;
    m_duplicates[key] = call;
  }
  m_pending.clear();
  // Each kept call went to the front, so the list opens with the carved calls in carver order.
  m_callList.insert(m_callList.begin(), kept.rbegin(), kept.rend());

  for (DBITEM_CallHistory* call : m_callList) {
    if (!call->m_name.empty()) continue;
    // The call record keeps the country of the network the call went through; a number written
    // without a country code belongs to it rather than to the phone's home region.
    const DBITEM_AdrBFriend* contact =
        m_contacts ? m_contacts->FindContactByPhone(call->m_address,
                                                    RegionOfCountryCode(call->m_isoCountryCode))
                   : nullptr;
    call->m_name = contact ? contact->m_displayName : LangText("UnknownContacts");
    call->m_nameUnknown = contact == nullptr || contact->m_nameUnknown;
  }
  return 1;
}

void CCallHistoryDB::CarveCalls() {
  CTableColumns columns = m_db ? CTableColumns(*m_db, kTables[kTableCallRecord]) : CTableColumns();
  if (!columns.Empty() && static_cast<int>(columns.Count()) != m_expectedCells) {
    columns = CTableColumns();
  }
  SetFixedPositions(columns, m_expectedCells);
  // The carved row gives the column after ZANSWERED where the live row repeats ZANSWERED.
  const int answered = columns.Position("ZANSWERED");
  const int answered2 = answered >= 0 ? answered + 1 : -1;
  // A call keeps its unique id when it changes (a number corrected, a name filled in).
  CLiveVersions liveCalls;
  for (const DBITEM_CallHistory* call : m_callList)
    liveCalls.Add(call->m_uniqueId, CallContent(*call));

  CarveRequest request;
  request.m_profile = kCarveProfileCallHistory;
  request.m_expectedColumns = m_expectedCells;
  request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != m_expectedCells) return;
    const CCarvedCells cells(row, columns);
    auto int32 = [&](const char* name) { return static_cast<int32_t>(cells.Int(name)); };
    auto call = std::make_unique<DBITEM_CallHistory>();
    call->m_pk = row.m_rowIdKnown ? static_cast<int32_t>(row.m_rowId) : int32("Z_PK");
    call->m_ent = int32("Z_ENT");
    call->m_opt = int32("Z_OPT");
    call->m_answered = int32("ZANSWERED");
    if (answered2 >= 0 && static_cast<size_t>(answered2) < row.m_cells.size() &&
        row.m_cells[static_cast<size_t>(answered2)].m_type != 0) {
      call->m_answered2 = static_cast<int32_t>(row.m_cells[static_cast<size_t>(answered2)].Int());
    }
    call->m_callType = int32("ZCALLTYPE");
    call->m_disconnectedCause = int32("ZDISCONNECTED_CAUSE");
    call->m_faceTimeData = int32("ZFACE_TIME_DATA");
    call->m_handleType = int32("ZHANDLE_TYPE");
    call->m_numberAvailability = int32("ZNUMBER_AVAILABILITY");
    call->m_originated = int32("ZORIGINATED");
    call->m_read = int32("ZREAD");
    // A whole-second duration is stored as an integer, a fractional one as a real; both keep
    // their fraction here.
    call->m_duration = static_cast<float>(cells.Real("ZDURATION"));
    call->m_deviceId = cells.Text("ZDEVICE_ID");
    call->m_isoCountryCode = cells.Text("ZISO_COUNTRY_CODE");
    call->m_location = cells.Text("ZLOCATION");
    call->m_name = cells.Text("ZNAME");
    call->m_serviceProvider = cells.Text("ZSERVICE_PROVIDER");
    call->m_uniqueId = cells.Text("ZUNIQUE_ID");
    call->m_address = cells.Text("ZADDRESS");
    call->m_rawDate = cells.Real("ZDATE");
    call->m_time = AppleSecondsToUnix(call->m_rawDate);
    call->m_deleted = 1;
    call->m_origin = cells.Origin();
    const CarvedVersion version = liveCalls.Classify(call->m_uniqueId, CallContent(*call));
    // A partly overwritten copy of a live call is no evidence of what it said before.
    if (version == CarvedVersion::kLiveCopy ||
        (version != CarvedVersion::kNoLiveRow && row.m_partial))
      return;
    if (version == CarvedVersion::kEarlierVersion) MarkEarlierVersion(*call);
    m_pending.push_back(std::move(call));
  });
}

std::string CCallHistoryDB::CallKey(const DBITEM_CallHistory& call) {
  return FormatText("%f%s", call.m_rawDate, call.m_address.c_str());
}

CallKind KindOfCall(const DBITEM_CallHistory& call) {
  if (call.m_originated) {
    return call.m_duration > 0.0f || call.m_answered ? CallKind::kOutgoing
                                                     : CallKind::kNotConnected;
  }
  if (call.m_disconnectedCause == kCauseDeclined && !call.m_answered) return CallKind::kDeclined;
  if (!call.m_answered && call.m_duration <= 0.0f) return CallKind::kMissed;
  return CallKind::kIncoming;
}

std::string FormatCallDuration(double seconds, const std::string& unit) {
  const int64_t whole = seconds > 0 ? static_cast<int64_t>(seconds + 0.5) : 0;
  if (whole < 60) return std::to_string(whole) + " " + unit;
  const int64_t hours = whole / 3600;
  const int64_t minutes = whole / 60 % 60;
  const int64_t rest = whole % 60;
  if (hours == 0)
    return FormatText("%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(rest));
  return FormatText("%lld:%02lld:%02lld", static_cast<long long>(hours),
                    static_cast<long long>(minutes), static_cast<long long>(rest));
}

namespace {

// Language key and JSON name of each kind.
struct CallKindName {
  const char* key;
  const char* json;
};
CallKindName NameOf(CallKind kind) {
  switch (kind) {
    case CallKind::kOutgoing:
      return {"DialledCall", "outgoing"};
    case CallKind::kNotConnected:
      return {"CancelledCall", "not_connected"};
    case CallKind::kIncoming:
      return {"IncomingCall", "incoming"};
    case CallKind::kMissed:
      return {"NoAnswer", "missed"};
    case CallKind::kDeclined:
      return {"DeclinedCall", "declined"};
  }
  return {"", ""};
}

// "facetime_video", "facetime_audio", or "" for a cellular call.
const char* FaceTimeOf(const DBITEM_CallHistory& call) {
  if (call.m_callType == kCallTypeFaceTimeVideo) return "facetime_video";
  if (call.m_callType == kCallTypeFaceTimeAudio) return "facetime_audio";
  return "";
}

}  // namespace

const RecordKind& CallRecordKind() {
  using C = const DBITEM_CallHistory&;
  static const RecordKind kKind = {
      "ExportHeadCallHistory",
      {
          {"name", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<C>(r).m_name;
           },
           kInTable | kInShow},
          // Scripts get null rather than the "unknown contact" text of the export's language.
          {"name", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const auto& call = static_cast<C>(r);
             if (call.m_nameUnknown) return {};
             return call.m_name;
           },
           kInJson},
          {"number", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<C>(r).m_address;
           }},
          RecordTimeColumn(),
          {"type", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext& c) -> CellValue {
             const auto& call = static_cast<C>(r);
             const CallKind kind = KindOfCall(call);
             const std::string faceTime = FaceTimeOf(call);
             std::string text;
             auto add = [&text](const std::string& part) {
               if (part.empty()) return;
               text += (text.empty() ? "" : ", ") + part;
             };
             if (!faceTime.empty()) {
               add(c.Lang(faceTime == "facetime_video" ? "FaceTimeVideo" : "FaceTimeAudio"));
             }
             // A call that never connected is still an outgoing one.
             if (kind == CallKind::kNotConnected) add(c.Lang(NameOf(CallKind::kOutgoing).key));
             add(c.Lang(NameOf(kind).key));
             return text;
           },
           kInTable | kInShow},
          {"direction", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return std::string(NameOf(KindOfCall(static_cast<C>(r))).json);
           },
           kInJson},
          {"service", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const char* faceTime = FaceTimeOf(static_cast<C>(r));
             return std::string(*faceTime ? faceTime : "phone");
           },
           kInJson},
          {"duration", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext& c) -> CellValue {
             const auto& call = static_cast<C>(r);
             // A call that never connected has no duration to show; its type says why.
             if (call.m_duration <= 0.0f) return std::string();
             return FormatCallDuration(call.m_duration, c.Lang("Second"));
           },
           kInTable | kInShow},
          {"duration_seconds", ColumnType::kNumber,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<double>(static_cast<C>(r).m_duration);
           },
           kInJson},
      }};
  return kKind;
}

}  // namespace tarsen
