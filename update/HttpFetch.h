// HTTP GET with libcurl for the update check: time-outs, connection retries, http and https only,
// and a cap on the size of the answer (it comes from the network and is parsed afterwards).
#pragma once

#include <chrono>
#include <string>

namespace tarsen {

struct HttpTimings {
  std::chrono::milliseconds connectTimeout{30000};
  // The transfer is given up when no byte arrives for this long.
  std::chrono::milliseconds idleTimeout{30000};
  int connectRetries = 3;
  std::chrono::milliseconds retryPause{2000};
};

struct HttpAnswer {
  bool ok = false;    // a whole answer with status 200 arrived
  long status = 0;    // HTTP status, 0 when none arrived
  std::string body;   // only for status 200
  std::string error;  // why not ok
};

// Fetches `url`. A connection that cannot be made is tried again `connectRetries` times,
// `retryPause` apart; any other failure is final. Answers above `maxBytes` are refused.
HttpAnswer HttpGet(const std::string& url, const HttpTimings& timings, size_t maxBytes = 4 << 20);

}  // namespace tarsen
