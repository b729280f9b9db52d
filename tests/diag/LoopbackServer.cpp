#include "tests/diag/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tarsen::testing {

CLoopbackServer::CLoopbackServer() {
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(m_listen, 16) != 0 ||
      getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on the loopback interface");
  }
  m_port = ntohs(address.sin_port);
}

CLoopbackServer::~CLoopbackServer() {
  if (m_listen >= 0) close(m_listen);
}

void CLoopbackServer::Start() {
  m_thread = std::thread([this] {
    while (!m_stop) {
      pollfd wait{m_listen, POLLIN, 0};
      if (poll(&wait, 1, 50) != 1) continue;
      const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Serve(fd);
      close(fd);
    }
  });
}

void CLoopbackServer::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

void CPacketSink::Serve(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(count));
  std::lock_guard lock(m_lock);
  m_packets.push_back(std::move(bytes));
  m_arrived.notify_all();
}

std::vector<std::string> CPacketSink::Packets() {
  std::lock_guard lock(m_lock);
  return m_packets;
}

bool CPacketSink::WaitFor(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_lock);
  return m_arrived.wait_for(lock, limit, [&] { return m_packets.size() >= count; });
}

void CHttpServer::Route(const std::string& path, HttpRoute route) {
  std::lock_guard lock(m_lock);
  m_routes[path] = std::move(route);
}

int CHttpServer::Requests(const std::string& path) {
  std::lock_guard lock(m_lock);
  return m_requests[path];
}

int CHttpServer::TotalRequests() {
  std::lock_guard lock(m_lock);
  int total = 0;
  for (const auto& [path, count] : m_requests) total += count;
  return total;
}

std::string CHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

void CHttpServer::Serve(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) return;
    request.append(buffer, static_cast<size_t>(count));
  }
  const size_t start = request.find(' ') + 1;
  const std::string path = request.substr(start, request.find(' ', start) - start);
  HttpRoute route{404, "not found"};
  {
    std::lock_guard lock(m_lock);
    ++m_requests[path];
    if (auto found = m_routes.find(path); found != m_routes.end()) route = found->second;
  }
  const std::string answer = "HTTP/1.1 " + std::to_string(route.status) +
                             " X\r\nContent-Length: " + std::to_string(route.body.size()) +
                             "\r\nConnection: close\r\n\r\n" + route.body;
  size_t done = 0;
  while (done < answer.size()) {
    const ssize_t written = write(fd, answer.data() + done, answer.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

}  // namespace tarsen::testing
