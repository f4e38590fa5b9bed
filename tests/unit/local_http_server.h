// A small HTTP/1.1 server for in-process tests. It is compiled with the tests,
// so ThreadSanitizer sees every access it makes; a prebuilt server library is
// invisible to it and its own internals get reported as races in our tests.
// One thread accepts; each connection gets its own thread, one request, and
// "Connection: close".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::test_support {

struct TestRequest {
  std::string method;
  std::string path;
  std::string headers;  // raw header block, lower-cased names
  std::string body;

  // Searches for "\n" + name + ":" in the lower-cased block, so the caller must pass the name in
  // lower case. The first match wins. Leading spaces are skipped and the value runs up to the next
  // '\r'. A header that is absent gives an empty string.
  std::string header(const std::string& lower_name) const {
    const std::string key = "\n" + lower_name + ":";
    const auto at = headers.find(key);
    if (at == std::string::npos) return {};
    auto start = at + key.size();
    while (start < headers.size() && headers[start] == ' ') ++start;
    const auto end = headers.find('\r', start);
    return headers.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
};

struct TestResponse {
  int status = 200;
  std::string body;
};

using TestHandler = std::function<TestResponse(const TestRequest&)>;

class LocalHttpServer {
 public:
  explicit LocalHttpServer(TestHandler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free loopback port; getsockname then reads the chosen port
    // back into port_.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 128) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The acceptor starts last, after handler_, listen_fd_ and port_ are all set, so the thread
    // only ever reads finished fields.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LocalHttpServer() {
    // The order matters. Setting the flag and joining the acceptor ensures no worker can be added
    // afterwards. Only then are the socket closed and the worker list taken under the lock. The
    // destructor blocks until every handler has returned.
    stopping_ = true;
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }

  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms timeout makes the loop recheck stopping_ at least that often, so destruction
      // waits about that long at most.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // workers_ is guarded by mu_ because the destructor swaps it out.
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string in;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    // Reads until the blank line that ends the head. If the peer closes first, the connection is
    // dropped with no reply and the handler is never called.
    while (head_end == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      in.append(buf, static_cast<std::size_t>(n));
      head_end = in.find("\r\n\r\n");
    }
    TestRequest req;
    const std::string head = in.substr(0, head_end);
    const auto line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    // The request line is split at its first two spaces: "GET /a HTTP/1.1" gives method GET and
    // path /a.
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.find(' ', sp1 + 1);
    req.method = request_line.substr(0, sp1);
    req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Names lower-cased so lookups need not care how the client spelt them.
    if (line_end != std::string::npos) {
      // The block keeps the "\r\n" that ends the request line, so every header line, the first
      // included, is preceded by '\n', which header() relies on.
      std::string block = head.substr(line_end);
      bool in_name = true;
      for (char& c : block) {
        // in_name turns back on at each newline and off at the first colon, so only names are
        // lowered. "Content-Type: Application/JSON" becomes "content-type: Application/JSON".
        if (c == '\n') in_name = true;
        else if (c == ':') in_name = false;
        else if (in_name && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      req.headers = block;
    }
    // With no Content-Length, strtoul of the empty string gives 0, so nothing is read beyond what
    // came in with the head.
    const std::size_t want = std::strtoul(req.header("content-length").c_str(), nullptr, 10);
    // Bytes already received past "\r\n\r\n" are the start of the body; the +4 skips the separator
    // itself.
    req.body = in.substr(head_end + 4);
    while (req.body.size() < want) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    const TestResponse res = handler_(req);
    // The reason phrase is always "X" and the content type always JSON. Connection: close matches
    // the one request served per connection.
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " X\r\n" +
                      "Content-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(res.body.size()) + "\r\n" +
                      "Connection: close\r\n\r\n" + res.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // MSG_NOSIGNAL makes a client that has gone away produce an error here instead of a SIGPIPE
      // that would end the test process.
      const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  TestHandler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  // Atomic because the acceptor thread reads it while the destructor writes it.
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
};

}  // namespace qv::test_support
