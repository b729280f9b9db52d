// Record of the call-history category: one row of ZCALLRECORD in CallHistory.storedata.
#pragma once

#include <cstdint>
#include <string>

#include "core/BaseItem.h"

namespace tarsen {

struct DBITEM_CallHistory : BaseItem {
  DBITEM_CallHistory() { m_keyText = m_displayText = &m_name; }

  int32_t m_pk = -1;
  int32_t m_ent = 0;
  int32_t m_opt = 0;
  int32_t m_answered = 0;
  int32_t m_answered2 = 0;  // ZANSWERED again for live rows; the following column for carved ones
  int32_t m_callType = 0;
  int32_t m_disconnectedCause = 0;
  int32_t m_faceTimeData = 0;
  int32_t m_handleType = 0;
  int32_t m_numberAvailability = 0;
  int32_t m_originated = 0;  // non-zero: an outgoing call
  int32_t m_read = 0;
  float m_duration = 0.0f;  // seconds
  std::string m_deviceId;
  std::string m_isoCountryCode;
  std::string m_location;
  std::string m_name;          // contact name; filled from the contacts when the call has none
  bool m_nameUnknown = false;  // m_name is the "unknown contact" text, not a name
  std::string m_serviceProvider;
  std::string m_uniqueId;
  std::string m_address;
  double m_rawDate = 0.0;  // ZDATE as stored (seconds since 2001-01-01); m_time is its Unix time
};

// What became of a call, from its direction, answered flag, duration and disconnect cause.
enum class CallKind { kOutgoing, kNotConnected, kIncoming, kMissed, kDeclined };
CallKind KindOfCall(const DBITEM_CallHistory& call);

// "20 s", "1:05", "1:02:03": whole seconds (rounded) with `unit` below a minute, else m:ss or
// h:mm:ss.
std::string FormatCallDuration(double seconds, const std::string& unit);

struct RecordKind;
// The columns of a call in every export and view.
const RecordKind& CallRecordKind();

}  // namespace tarsen
