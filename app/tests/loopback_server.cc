/*
 * Runs a one-page HTTP server on the loopback interface for tests. The constructor binds a port
 * the system picks, listens, and starts Serve on its own thread. Serve handles one connection at a
 * time: it records the request's first line under mutex_, answers with the fixed status and page,
 * and closes the connection. The destructor sets stop_ and joins the thread before closing the
 * listener, so Serve never polls a closed socket. request_lines can be read from the test thread
 * while Serve runs.
 */
#include "app/tests/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace pl::testing {
namespace {

constexpr int kMaxConnections = 32;
constexpr auto kLifetime = std::chrono::seconds(30);

// Port 0 lets the system choose a free port, and getsockname reads the chosen one back; any
// failure aborts, since no test can run without the socket.
int BoundLoopbackSocket(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("socket");
    std::abort();
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("bind");
    std::abort();
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Loops because send may write less than asked; it stops quietly on an error or a closed peer, and
// MSG_NOSIGNAL keeps a peer that hung up from raising SIGPIPE.
void SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

LoopbackServer::LoopbackServer(std::string page, std::string status)
    : page_(std::move(page)), status_(std::move(status)) {
  listener_ = BoundLoopbackSocket(&port_);
  if (::listen(listener_, 8) != 0) {
    std::perror("listen");
    std::abort();
  }
  // Started last, because Serve reads listener_ and port_.
  thread_ = std::thread([this] { Serve(); });
}

// Serve sees stop_ within one 50 ms poll unless it is handling a connection, so the join waits at
// most that long plus one connection.
LoopbackServer::~LoopbackServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string LoopbackServer::base_address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::vector<std::string> LoopbackServer::request_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Nothing listens on the port after the close, so a connection to it is refused unless something
// else takes the port in the meantime.
int LoopbackServer::UnusedPort() {
  int port = 0;
  int fd = BoundLoopbackSocket(&port);
  ::close(fd);
  return port;
}

void LoopbackServer::Serve() {
  const auto deadline = std::chrono::steady_clock::now() + kLifetime;
  int served = 0;
  // Ends on stop_, after kMaxConnections accepted connections, or once kLifetime has passed,
  // whichever comes first.
  while (!stop_ && served < kMaxConnections && std::chrono::steady_clock::now() < deadline) {
    pollfd p{listener_, POLLIN, 0};
    // The short timeout lets the loop re-check stop_ and the deadline while no client arrives.
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++served;
    // A client that sends nothing holds the thread for at most two seconds.
    timeval timeout{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request;
    char buffer[4096];
    // Reads only up to the end of the headers or 64 KiB; any request body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Keeps only the request line, e.g. "GET /getNumber.do?index=5 HTTP/1.1"; without a CRLF the
      // whole received text is kept.
      requests_.push_back(request.substr(0, request.find("\r\n")));
    }
    // Content-Length and Connection: close tell the client where the page ends.
    SendAll(client,
            "HTTP/1.1 " + status_ + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_);
    ::close(client);
  }
}

}  // namespace pl::testing
