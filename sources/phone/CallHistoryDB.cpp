// Calls from CallHistory.storedata (HomeDomain, Library/CallHistoryDB/CallHistory.storedata).
// Column facts come from the ZCALLRECORD schemas of iOS 9.3.5 (18 columns), 10.3.3 and 11.2 (21)
// and 17 (30, no ZDEVICE_ID, ZADDRESS moved forward). Carved cells are read at the live table's
// own column positions; the fixed positions below only serve a store whose schema cannot be read.
#include "sources/phone/CallHistoryDB.h"

#include <memory>

#include "carver/SqliteCarver.h"
#include "core/TextConv.h"
#include "report/ExportWriter.h"
#include "sources/phone/AddressBookDB.h"
#include "sources/phone/PhoneCommon.h"

namespace tarsen {

namespace {

const char* const kTables[] = {"ZCALLRECORD", "call"};
// Stores with fewer columns predate the layouts the carver profile knows.
constexpr int kMinCarvedCells = 21;
// The store layout without ZDEVICE_ID, whose texts sit one cell earlier.
constexpr int kShortLayoutCells = 23;

struct CallCells {
  int pk = 0, ent = 1, opt = 2, answered = 3, answered2 = 4, callType = 5, disconnectedCause = 6;
  int faceTimeData = 7, handleType = 8, numberAvailability = 9, originated = 10, read = 11;
  int date = 12, duration = 13, deviceId = 14, isoCountryCode = 15, location = 16, name = 17;
  int serviceProvider = 18, uniqueId = 19, address = 20;
};

// The positions of the 21- and 23-column stores, for a store whose column names are unknown.
CallCells FixedCells(int cellCount) {
  CallCells at;
  int b = cellCount == kShortLayoutCells ? 14 : 15;
  at.deviceId = cellCount == kShortLayoutCells ? -1 : 14;
  at.isoCountryCode = b;
  at.location = b + 1;
  at.name = b + 2;
  at.serviceProvider = b + 3;
  at.uniqueId = b + 4;
  at.address = cellCount > b + 7 ? b + 7 : (cellCount > b + 5 ? b + 5 : -1);
  return at;
}

CallCells NamedCells(const std::vector<std::string>& columns, int cellCount) {
  CallCells at = FixedCells(cellCount);
  if (columns.empty()) return at;
  auto pos = [&](const char* name) { return ColumnPosition(columns, name, -1); };
  at.pk = pos("Z_PK");
  at.ent = pos("Z_ENT");
  at.opt = pos("Z_OPT");
  at.answered = pos("ZANSWERED");
  at.callType = pos("ZCALLTYPE");
  at.disconnectedCause = pos("ZDISCONNECTED_CAUSE");
  at.faceTimeData = pos("ZFACE_TIME_DATA");
  at.handleType = pos("ZHANDLE_TYPE");
  at.numberAvailability = pos("ZNUMBER_AVAILABILITY");
  at.originated = pos("ZORIGINATED");
  at.read = pos("ZREAD");
  at.date = pos("ZDATE");
  at.duration = pos("ZDURATION");
  at.deviceId = pos("ZDEVICE_ID");
  at.isoCountryCode = pos("ZISO_COUNTRY_CODE");
  at.location = pos("ZLOCATION");
  at.name = pos("ZNAME");
  at.serviceProvider = pos("ZSERVICE_PROVIDER");
  at.uniqueId = pos("ZUNIQUE_ID");
  at.address = pos("ZADDRESS");
  return at;
}

const CarvedCell* Cell(const CarvedRow& row, int index) {
  if (index < 0 || static_cast<size_t>(index) >= row.m_cells.size()) return nullptr;
  return &row.m_cells[static_cast<size_t>(index)];
}

int32_t CellInt32(const CarvedRow& row, int index) {
  const CarvedCell* cell = Cell(row, index);
  return cell && cell->m_type != 0 ? static_cast<int32_t>(cell->Int()) : 0;
}

std::string CellText(const CarvedRow& row, int index) {
  const CarvedCell* cell = Cell(row, index);
  return cell && cell->m_type != 0 ? SanitizeUtf8(cell->m_text) : std::string();
}

int32_t FieldInt(CppSQLite3Query& query, const char* name) {
  return static_cast<int32_t>(TextToInt64(ColumnText(query, name)));
}

std::string FieldText(CppSQLite3Query& query, const char* name) {
  return Utf8ToWide(ColumnText(query, name));
}

}  // namespace

CCallHistoryDB::CCallHistoryDB(CFileListDB* manifest, const CAddressBookDB* contacts)
    : m_manifest(manifest), m_contacts(contacts) {}

CCallHistoryDB::~CCallHistoryDB() {
  for (DBITEM_CallHistory* call : m_pending) delete call;
  for (DBITEM_CallHistory* call : m_callList) delete call;
}

std::string CCallHistoryDB::GetTableName(int index) {
  if (m_mode != 0 || index < 0 || index > kTableLegacyCall) return std::string();
  return kTables[index];
}

void CCallHistoryDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (m_mode == 0 && kind == kTableCallRecord) {
    auto call = std::make_unique<DBITEM_CallHistory>();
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
    out = call.release();
  } else if (m_mode == 0 && kind == kTableLegacyCall) {
    // call_history.db: Unix seconds, whole-second durations, bit 0 of flags marks outgoing calls.
    auto call = std::make_unique<DBITEM_CallHistory>();
    call->m_pk = FieldInt(query, "ROWID");
    call->m_address = FieldText(query, "address");
    call->m_name = FieldText(query, "name");
    call->m_isoCountryCode = FieldText(query, "country_code");
    call->m_time = TextToReal(ColumnText(query, "date"));
    call->m_rawDate = call->m_time - kAppleEpochOffset;
    call->m_duration = static_cast<float>(TextToReal(ColumnText(query, "duration")));
    call->m_originated = FieldInt(query, "flags") & 1;
    out = call.release();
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

  if (m_expectedCells >= kMinCarvedCells) CarveCalls();
  for (DBITEM_CallHistory* call : m_callList) {
    m_rowIndex[call->m_pk] = call;
    m_duplicates[CallKey(*call)] = call;
  }
  std::vector<DBITEM_CallHistory*> kept;
  for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
    DBITEM_CallHistory* call = *it;
    std::string key = CallKey(*call);
    if (m_duplicates.count(key)) {
      delete call;
      continue;
    }
    kept.push_back(call);
    m_rowIndex[call->m_pk] = call;
    m_duplicates[key] = call;
  }
  m_pending.clear();
  // Each kept call went to the front, so the list opens with the carved calls in carver order.
  m_callList.insert(m_callList.begin(), kept.rbegin(), kept.rend());

  for (DBITEM_CallHistory* call : m_callList) {
    if (!call->m_name.empty()) continue;
    const DBITEM_AdrBFriend* contact =
        m_contacts ? m_contacts->FindContactByPhone(call->m_address) : nullptr;
    call->m_name = contact ? contact->m_displayName : PhoneLangText("UnknownContacts");
  }
  return 1;
}

void CCallHistoryDB::CarveCalls() {
  std::vector<std::string> columns =
      m_db ? ReadTableColumns(*m_db, kTables[kTableCallRecord]) : std::vector<std::string>();
  if (!columns.empty() && static_cast<int>(columns.size()) != m_expectedCells) columns.clear();
  CallCells at = NamedCells(columns, m_expectedCells);
  // The carved row gives the column after ZANSWERED where the live row repeats ZANSWERED.
  at.answered2 = at.answered >= 0 ? at.answered + 1 : -1;

  CarveRequest request;
  request.m_profile = kCarveProfileCallHistory;
  request.m_expectedColumns = m_expectedCells;
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != m_expectedCells) return;
    auto call = std::make_unique<DBITEM_CallHistory>();
    call->m_pk = row.m_rowIdKnown ? static_cast<int32_t>(row.m_rowId) : CellInt32(row, at.pk);
    call->m_ent = CellInt32(row, at.ent);
    call->m_opt = CellInt32(row, at.opt);
    call->m_answered = CellInt32(row, at.answered);
    call->m_answered2 = CellInt32(row, at.answered2);
    call->m_callType = CellInt32(row, at.callType);
    call->m_disconnectedCause = CellInt32(row, at.disconnectedCause);
    call->m_faceTimeData = CellInt32(row, at.faceTimeData);
    call->m_handleType = CellInt32(row, at.handleType);
    call->m_numberAvailability = CellInt32(row, at.numberAvailability);
    call->m_originated = CellInt32(row, at.originated);
    call->m_read = CellInt32(row, at.read);
    // A whole-second duration is stored as an integer, a fractional one as a real; both keep
    // their fraction here.
    if (const CarvedCell* duration = Cell(row, at.duration); duration && duration->m_type != 0) {
      call->m_duration = static_cast<float>(duration->Real());
    }
    call->m_deviceId = CellText(row, at.deviceId);
    call->m_isoCountryCode = CellText(row, at.isoCountryCode);
    call->m_location = CellText(row, at.location);
    call->m_name = CellText(row, at.name);
    call->m_serviceProvider = CellText(row, at.serviceProvider);
    call->m_uniqueId = CellText(row, at.uniqueId);
    call->m_address = CellText(row, at.address);
    if (const CarvedCell* date = Cell(row, at.date); date && date->m_type != 0) {
      call->m_rawDate = date->Real();
    }
    call->m_time = AppleSecondsToUnix(call->m_rawDate);
    call->m_deleted = 1;
    call->m_origin = OriginOf(row);
    m_pending.push_back(call.release());
  });
}

std::string CCallHistoryDB::CallKey(const DBITEM_CallHistory& call) {
  return FormatText("%f%s", call.m_rawDate, call.m_address.c_str());
}

int ExportCallHistoryCsv(CExportWriter& writer, const std::vector<DBITEM_CallHistory*>& calls) {
  BeginList(writer, static_cast<int>(calls.size()));
  WriteHeader(writer.LangText("ExportHeadCallHistory") + "\r\n", writer);
  for (const DBITEM_CallHistory* call : calls) {
    std::string line = CsvSafeField(call->m_name) + "," + CsvSafeField(call->m_address) + "," +
                       FormatRecordTime(call->m_time);
    line += "," + writer.LangText(call->m_originated ? "DialledCall" : "IncomingCall");
    if (call->m_duration != 0.0f) {
      line += FormatText(",%f", static_cast<double>(call->m_duration)) + writer.LangText("Second") +
              "\r\n";
    } else {
      line += "," + writer.LangText("CancelledCall") + "\r\n";
    }
    WriteLine(0, line, writer, call->m_deleted);
  }
  return 1;
}

}  // namespace tarsen
