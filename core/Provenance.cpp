#include "core/Provenance.h"

namespace tarsen {

namespace {

const char* SiteName(CarveSite site) {
  switch (site) {
    case CarveSite::kCell:
      return "cell";
    case CarveSite::kFreeblock:
      return "freeblock";
    case CarveSite::kUnallocated:
      return "unallocated";
    case CarveSite::kFreelistPage:
      return "freelist";
    case CarveSite::kOtherPage:
      break;
  }
  return "other";
}

const char* LogStateName(CarveLogState state) {
  switch (state) {
    case CarveLogState::kCommitted:
      return "committed";
    case CarveLogState::kUncommitted:
      return "uncommitted";
    case CarveLogState::kInvalid:
      return "invalid";
    case CarveLogState::kNone:
      break;
  }
  return "none";
}

}  // namespace

std::string FormatCarveOrigin(const CarveOrigin& origin) {
  if (!origin.m_carved) return origin.m_place ? std::string(origin.m_place) : std::string();
  std::string text;
  if (origin.m_walFrame != 0) {
    text = "wal frame " + std::to_string(origin.m_walFrame) + " (" +
           LogStateName(origin.m_walState) + ") ";
  }
  text += "page " + std::to_string(origin.m_page) + " offset " + std::to_string(origin.m_offset) +
          " " + SiteName(origin.m_site);
  return text;
}

}  // namespace tarsen
