#include "update/HttpFetch.h"

#include <curl/curl.h>

#include <memory>
#include <thread>

#include "diag/ProgramVersion.h"

namespace tarsen {
namespace {

struct Sink {
  std::string* body;
  size_t limit;
  bool tooBig = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  if (sink->body->size() + bytes > sink->limit) {
    sink->tooBig = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  sink->body->append(data, bytes);
  return bytes;
}

void GlobalInit() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

bool IsConnectFailure(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
         code == CURLE_OPERATION_TIMEDOUT;
}

}  // namespace

HttpAnswer HttpGet(const std::string& url, const HttpTimings& timings, size_t maxBytes) {
  GlobalInit();
  HttpAnswer answer;
  const std::string agent = "TarsenKit/" + ProgramVersion();
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
      answer.error = "libcurl could not start";
      return answer;
    }
    std::string body;
    Sink sink{&body, maxBytes};
    char message[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(timings.connectTimeout.count()));
    // "No byte for idleTimeout" as a low-speed limit of one byte per second over that span.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(timings.idleTimeout.count() / 1000)));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, message);
    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    answer.status = status;
    if (code == CURLE_OK) {
      if (status == 200) {
        answer.ok = true;
        answer.body = std::move(body);
      } else {
        answer.error = "the server answered with status " + std::to_string(status);
      }
      return answer;
    }
    if (sink.tooBig) {
      answer.error = "the answer is larger than " + std::to_string(maxBytes) + " bytes";
      return answer;
    }
    answer.error = message[0] ? message : curl_easy_strerror(code);
    // Only a connection that was never made is tried again.
    if (!IsConnectFailure(code) || status != 0 || attempt >= timings.connectRetries) return answer;
    std::this_thread::sleep_for(timings.retryPause);
  }
}

}  // namespace tarsen
