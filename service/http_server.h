// http_server.h: the service's HTTP/1.1 server, answering through Answer()
// (pages.h).
//
//   pl::service::ServerOptions o;
//   o.port = 0;                           // any free port
//   std::string error;
//   auto server = pl::service::Server::Create(data, o, error);   // data: LiveData (live_data.h)
//   std::thread t([&] { server->Run(); });
//   ... server->port() ...
//   server->Stop();                       // from any thread
//   t.join();
//
// Each of options.threads threads runs an event loop of its own with its
// own acceptor on the shared port (SO_REUSEPORT, or a duplicate of a socket
// handed over by systemd), so that a connection lives on one thread from
// accept to close and nothing is shared per request: no locks, no strands,
// no reference counts. One coarse timer per thread closes the connections
// whose time is up; each connection reuses its read buffer and the buffer
// its answers are written into.
//
// Every resource is bounded: a request line and headers of at most 8 KiB
// (431, or 414 when the request line alone is longer), a body of at most
// 16 KiB (413), an idle time-out after which a quiet connection is closed
// (also a request that never ends), and a most number of open connections,
// never more than the open-file limit allows (more are answered 503 and
// closed). Malformed requests get 400 and the connection is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "service/live_data.h"

namespace pl::service {

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8314;
  int threads = 2;
  int max_connections = 10000;
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
  // A listening socket to serve instead of binding address:port (the one
  // systemd hands over, see SocketFromSystemd); -1 for none. Create takes
  // it over: the server closes it.
  int listen_fd = -1;
};

// The parts of "--listen HOST:PORT" ("127.0.0.1:8314", "[::1]:8314",
// "localhost:0"); false when it is not of that form.
bool ParseListen(const std::string& text, std::string& address, std::uint16_t& port);

// Raises the soft limit on open files to the hard limit; returns the soft
// limit now in force.
std::uint64_t RaiseOpenFileLimit();

// The listening socket that systemd hands over when it starts the program
// for a socket unit (LISTEN_FDS, LISTEN_PID), or -1 when none is handed
// over. When sockets are handed over that cannot be served (more than one,
// or not a listening TCP socket), -1 with `error` set.
int SocketFromSystemd(std::string& error);

// What one connection of the server sends back for the bytes a client sent,
// without a socket: the same parsing, limits and answers as a connection,
// for tests and fuzzing. `received` arrives in pieces of the sizes in
// `pieces`, in turn (the rest in one piece; a size of 0 counts as 1), each
// taken by reads of at most what the connection's buffer has room for.
// `sent` is every byte written back, in order; `closed` says whether the
// connection closes after them (an error answer, "Connection: close"),
// else it would wait for more. The idle time-out plays no part.
struct Exchanged {
  std::string sent;
  bool closed = false;
};
Exchanged AnswerBytes(const PiIndex& index, const DigitsOrigin& origin, std::string_view received,
                      std::span<const std::size_t> pieces = {});

class Server {
 public:
  // Listens (on options.listen_fd when given, else binds address:port);
  // nullptr with `error` set when that fails. Every request is answered
  // from `data` as they are at that moment.
  static std::unique_ptr<Server> Create(LiveData& data, const ServerOptions& options, std::string& error);
  ~Server();

  // The port actually listened on (the one chosen by the system for port 0).
  std::uint16_t port() const;
  // The address listened on as a URL writes it: "127.0.0.1", "[::1]".
  std::string host() const;
  // The most connections served at once: options.max_connections, or fewer
  // when the open-file limit leaves room for fewer.
  int max_connections() const;
  // Serves on options.threads threads (this one among them) until Stop().
  void Run();
  // Stops accepting, closes every connection and makes Run() return.
  void Stop();
  // SIGINT and SIGTERM call Stop(); for the program, not for tests.
  void StopOnSignals();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pl::service
