// The carver's smaller public calls: cell values as the data sources read them, the names of
// sources and log states, the option list, and the data sources' one-call carving of a file.
#include "carver/SqliteCarver.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "carver/CarveProfiles.h"
#include "carver/PageWalk.h"

namespace tarsen {
namespace {

using carve::kMaxPageSize;
using carve::kMinPageSize;

bool ParseDecimal(const std::string& text, long long& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  auto result = std::from_chars(first, last, value);
  return result.ec == std::errc() && result.ptr == last && first != last;
}

}  // namespace

int64_t CarvedCell::Int() const {
  switch (m_type) {
    case 5:
    case 6:
      return m_number;
    case 7: {
      double real = Real();
      if (std::isnan(real)) return 0;
      if (real >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
      if (real <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(real);
    }
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(m_number));
  }
}

double CarvedCell::Real() const {
  if (m_type == 7) return std::bit_cast<double>(m_number);
  return static_cast<double>(Int());
}

const char* CarveSourceName(CarveSource source) {
  switch (source) {
    case CarveSource::kCell:
      return "cell";
    case CarveSource::kFreeblock:
      return "freeblock";
    case CarveSource::kUnallocated:
      return "unallocated";
    case CarveSource::kFreelistPage:
      return "freelist";
    case CarveSource::kOtherPage:
      break;
  }
  return "other";
}

const char* WalFrameStateName(WalFrameState state) {
  switch (state) {
    case WalFrameState::kCommitted:
      return "committed";
    case WalFrameState::kUncommitted:
      return "uncommitted";
    case WalFrameState::kInvalid:
      return "invalid";
    case WalFrameState::kNone:
      break;
  }
  return "none";
}

int CarveDefaultColumns(int profile) {
  const carve::CarveProfile* p = carve::FindCarveProfile(profile);
  return p ? p->defaultColumns : 0;
}

int CarveDeletedRowsWithLog(const std::vector<uint32_t>& pages, int profile,
                            const std::filesystem::path& dbPath,
                            const std::filesystem::path& walPath, int expectedColumns,
                            CarvedRows& rows) {
  CarveRequest request;
  request.m_pages = pages;
  request.m_profile = profile;
  request.m_expectedColumns = expectedColumns;
  try {
    return CarveFileWithLog(dbPath, walPath, request,
                            [&rows](const CarvedRow& row) { rows.push_back(row); });
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

int CarveDeletedRows(const std::vector<uint32_t>& pages, int profile,
                     const std::filesystem::path& dbPath, int expectedColumns, CarvedRows& rows) {
  CarveRequest request;
  request.m_pages = pages;
  request.m_profile = profile;
  request.m_expectedColumns = expectedColumns;
  try {
    return CarveFile(dbPath, request, [&rows](const CarvedRow& row) { rows.push_back(row); });
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

int ParseCarveOptions(const std::vector<std::string>& options, CarveRequest& request,
                      std::filesystem::path& path) {
  // Options kept for compatibility with callers that pass them; they change nothing.
  static const char* const kNumberOptions[] = {
      "--blob-size-limit=", "--page-start=",    "--page-end=",    "--freespace-minimum=",
      "--cellcount-min=",   "--cellcount-max=", "--rowsize-min=", "--rowsize-max="};
  static const char* const kFlagOptions[] = {"-v", "--no-blobs", "--fine-search", "--freespace",
                                             "--removed-only"};
  bool havePath = false;
  for (size_t i = 0; i < options.size(); ++i) {
    const std::string& option = options[i];
    if (option == "-i") {
      if (i + 1 >= options.size() || options[i + 1].empty()) return kCarveBadArguments;
      path = options[++i];
      havePath = true;
      continue;
    }
    if (option == "-d") {
      request.m_debug = stderr;
      continue;
    }
    if (std::find_if(std::begin(kFlagOptions), std::end(kFlagOptions),
                     [&](const char* flag) { return option == flag; }) != std::end(kFlagOptions))
      continue;
    long long number = 0;
    if (option.rfind("--page-size=", 0) == 0) {
      if (!ParseDecimal(option.substr(12), number)) return kCarveBadArguments;
      if (number > 0) {
        if (number < static_cast<long long>(kMinPageSize) ||
            number > static_cast<long long>(kMaxPageSize))
          return kCarveBadArguments;
        request.m_pageSize = static_cast<int>(number);
      }
      continue;
    }
    bool known = false;
    for (const char* prefix : kNumberOptions) {
      size_t length = std::strlen(prefix);
      if (option.compare(0, length, prefix) == 0) {
        if (!ParseDecimal(option.substr(length), number)) return kCarveBadArguments;
        known = true;
        break;
      }
    }
    if (!known) return kCarveBadArguments;  // also -h, -V, --help, --version
  }
  return havePath ? kCarveOk : kCarveBadArguments;
}

int CarveDeletedRowsWithOptions(const std::vector<uint32_t>& pages, int profile,
                                const std::vector<std::string>& options, int expectedColumns,
                                CarvedRows& rows) {
  CarveRequest request;
  std::filesystem::path path;
  int status = ParseCarveOptions(options, request, path);
  if (status != kCarveOk) return status;
  request.m_pages = pages;
  request.m_profile = profile;
  request.m_expectedColumns = expectedColumns;
  try {
    return CarveFile(path, request, [&rows](const CarvedRow& row) { rows.push_back(row); });
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

}  // namespace tarsen
