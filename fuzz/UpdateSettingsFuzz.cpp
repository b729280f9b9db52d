// Feeds arbitrary bytes to the readers of the settings the update check and the event reports take
// from Base.dat and the fetched soft settings: the "build*message*address" entries and the report
// server address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diag/EventReport.h"
#include "update/UpdateCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string message, address;
  if (tarsen::ParseUpdateEntry(bytes, 0, message, address) &&
      (message.empty() || address.empty() || message.size() + address.size() >= bytes.size())) {
    std::abort();
  }
  if (const auto server = tarsen::ParseReportServer(bytes)) {
    if (server->host.empty() || server->port == 0) std::abort();
  }
  return 0;
}
