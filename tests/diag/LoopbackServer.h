// Servers on 127.0.0.1 for the diagnostics and update tests, each on a port the system picks and
// run on a thread of its own: one collects whatever each connection sends (report packets), one
// answers HTTP GET requests from a table of paths and counts the requests per path.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarsen::testing {

class CLoopbackServer {
 public:
  CLoopbackServer();
  virtual ~CLoopbackServer();
  uint16_t Port() const { return m_port; }

 protected:
  // Serves one accepted connection; `fd` is closed afterwards.
  virtual void Serve(int fd) = 0;
  void Start();
  void Stop();

 private:
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Keeps the bytes of every connection, one entry per connection.
class CPacketSink : public CLoopbackServer {
 public:
  CPacketSink() { Start(); }
  ~CPacketSink() override { Stop(); }
  std::vector<std::string> Packets();
  // Waits up to `limit` for `count` connections to have ended.
  bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));

 protected:
  void Serve(int fd) override;

 private:
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::vector<std::string> m_packets;
};

struct HttpRoute {
  int status = 200;
  std::string body;
};

// Answers "GET <path>" with the route of that path (404 for others) and counts the requests.
class CHttpServer : public CLoopbackServer {
 public:
  CHttpServer() { Start(); }
  ~CHttpServer() override { Stop(); }
  void Route(const std::string& path, HttpRoute route);
  int Requests(const std::string& path);
  int TotalRequests();
  std::string Url(const std::string& path) const;

 protected:
  void Serve(int fd) override;

 private:
  std::mutex m_lock;
  std::map<std::string, HttpRoute> m_routes;
  std::map<std::string, int> m_requests;
};

}  // namespace tarsen::testing
