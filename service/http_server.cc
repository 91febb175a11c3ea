#include "service/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <csignal>
#include <deque>
#include <filesystem>
#include <list>
#include <optional>
#include <thread>
#include <utility>  // Boost 1.74's Asio uses std::exchange without including it
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include "service/pages.h"

namespace pl::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kHeaderLimit = 8192;
constexpr std::uint64_t kBodyLimit = 16384;
// The read buffer at most: a whole header and what one read brings on top
// (the body is consumed as it arrives).
constexpr std::size_t kReadLimit = 64 * 1024;
// Answers to pipelined requests gathered before they are written.
constexpr std::size_t kWriteBatch = 64 * 1024;
// After the last answer, what the peer still sends is read and dropped for
// this long, at most this much.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr std::size_t kDrainLimit = 1 << 20;
// Connections being answered 503 at one time, at most; beyond them a
// refused connection gets its 503 in one attempt and is closed at once.
constexpr int kMostRefusing = 64;
// Descriptors kept free beside the connections: the accept that finds the
// limit reached, the signal pipe, files the index opens again.
constexpr long kSpareDescriptors = 32;

using SocketReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Reads one request with Boost.Beast's parser and keeps only what the
// answer needs: the method, the target (an absolute-form target
// "http://host/path?query" cut to its origin form "/path?query"), the
// version and whether the request line was complete. The body, which no
// route reads, is counted against the limit and dropped.
class RequestParser : public http::basic_parser<true> {
 public:
  RequestParser(std::string& method, std::string& target) : method_(method), target_(target) {
    header_limit(kHeaderLimit);
    body_limit(kBodyLimit);
  }

  http::verb verb() const { return verb_; }
  unsigned version() const { return version_; }
  bool request_line_read() const { return request_line_read_; }

 private:
  void on_request_impl(http::verb verb, beast::string_view method, beast::string_view target, int version,
                       beast::error_code&) override {
    verb_ = verb;
    version_ = static_cast<unsigned>(version);
    request_line_read_ = true;
    method_.assign(method.data(), method.size());
    SetOriginForm(std::string_view(target.data(), target.size()));
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field, beast::string_view, beast::string_view, beast::error_code&) override {}
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  void SetOriginForm(std::string_view target) {
    auto starts = [&](std::string_view scheme) {
      return target.size() >= scheme.size() &&
             std::equal(scheme.begin(), scheme.end(), target.begin(),
                        [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
    };
    const std::size_t authority = starts("http://") ? 7 : starts("https://") ? 8 : 0;
    if (authority == 0) {
      target_.assign(target);
      return;
    }
    const std::size_t path = target.find_first_of("/?", authority);
    target_.clear();
    if (path == std::string_view::npos || target[path] == '?') target_ = "/";
    if (path != std::string_view::npos) target_.append(target.substr(path));
  }

  std::string& method_;
  std::string& target_;
  http::verb verb_ = http::verb::unknown;
  unsigned version_ = 11;
  bool request_line_read_ = false;
};

void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The answer as bytes on the wire, appended to `out`.
void AppendAnswer(std::string& out, const Reply& reply, unsigned version, bool keep_alive, bool head) {
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10 % 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  AppendNumber(out, reply.status);
  out += ' ';
  const auto reason = http::obsolete_reason(http::int_to_status(reply.status));
  out.append(reason.data(), reason.size());
  out += "\r\nServer: pi-service\r\n";
  if (!reply.content_type.empty()) out.append("Content-Type: ").append(reply.content_type).append("\r\n");
  if (reply.cross_origin) out += "Access-Control-Allow-Origin: *\r\n";
  if (!reply.allow.empty()) {
    out.append("Allow: ").append(reply.allow).append("\r\n");
    if (reply.status == 204) {
      out.append("Access-Control-Allow-Methods: ").append(reply.allow).append("\r\n");
      out += "Access-Control-Allow-Headers: *\r\nAccess-Control-Max-Age: 86400\r\n";
    }
  }
  if (version >= 11 && !keep_alive) out += "Connection: close\r\n";
  if (version < 11 && keep_alive) out += "Connection: keep-alive\r\n";
  if (reply.status != 204) {
    out += "Content-Length: ";
    AppendNumber(out, reply.body.size());
    out += "\r\n";
  }
  out += "\r\n";
  if (reply.status != 204 && !head) out += reply.body;
}

// A refused connection's 503 in one attempt, then closed: for when even
// the connections kept to say so are all taken.
void RefuseAtOnce(int fd, const std::string& answer) {
  (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  ::close(fd);
}

long OpenDescriptors() {
  std::error_code ec;
  long n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec || n == 0 ? 64 : n;
}

// The answers of a fixed index, for AnswerBytes; a connection answers from
// LiveData, which has the same two calls.
struct FixedData {
  const PiIndex& index;
  const DigitsOrigin& origin;
  Reply Answer(std::string_view method, std::string_view target) const {
    return pl::service::Answer(index, origin, method, target);
  }
  Reply ProtocolError(unsigned status) const { return pl::service::ProtocolError(index, status); }
};

enum class Next { kRead, kWrite, kWriteAndClose };

// One connection's bytes turned into the bytes of its answers, apart from
// the socket: what a read brings is put into in(), Process() answers every
// whole request there in order, appending the answers to out(), and says
// what the connection does next. Connection drives it over a socket,
// AnswerBytes over a string; the limits and the answers are the same.
// `Data` gives the answers (LiveData or FixedData).
template <class Data>
class Exchange {
 public:
  explicit Exchange(Data& data) : data_(data) {}
  Exchange(const Exchange&) = delete;  // the parser refers to method_ and target_
  Exchange& operator=(const Exchange&) = delete;

  beast::flat_buffer& in() { return in_; }
  std::string& out() { return out_; }
  // Requests begun so far: when it grows, the idle time-out starts again.
  std::uint64_t requests_begun() const { return begun_; }

  // Answers every whole request in in(), in order. `stopping`: the server
  // is stopping, so the last answer closes the connection.
  Next Process(bool stopping);
  // How many bytes the next read may bring; 0 when the buffer is full
  // (then Fail(431): not reached, the header limit comes first).
  std::size_t ReadSize() const;
  // Appends the answer to a request that cannot be served (after the
  // answers to the requests before it); the connection closes after it.
  Next Fail(unsigned status);

 private:
  void AnswerRequest(bool keep_alive);
  bool RequestLineFits() const;

  Data& data_;
  beast::flat_buffer in_{kReadLimit};
  std::string out_;
  std::string method_;
  std::string target_;
  std::optional<RequestParser> parser_;
  std::uint32_t header_read_ = 0;  // header bytes the parser has taken so far
  std::uint64_t begun_ = 0;
};

template <class Data>
Next Exchange<Data>::Process(bool stopping) {
  for (;;) {
    if (!parser_) {
      parser_.emplace(method_, target_);
      header_read_ = 0;
      ++begun_;
    }
    if (in_.size() == 0) break;
    beast::error_code ec;
    // The 8 KiB cover the request line and the headers together, however
    // they arrive: the parser's own limit counts each on its own, so it is
    // given what is left, and one put() takes no more than the header
    // (not eager), so that what it took can be counted.
    const bool in_header = !parser_->is_header_done();
    if (in_header) parser_->header_limit(kHeaderLimit - header_read_);
    const std::size_t used = parser_->put(in_.data(), ec);
    in_.consume(used);
    if (in_header) {
      header_read_ += static_cast<std::uint32_t>(std::min<std::size_t>(used, kHeaderLimit + 1));
      if (header_read_ > kHeaderLimit) return Fail(431);
    }
    if (ec == http::error::need_more) break;
    if (ec == http::error::header_limit) return Fail(RequestLineFits() ? 431 : 414);
    if (ec == http::error::body_limit) return Fail(413);
    if (ec) return Fail(400);
    if (!parser_->is_done()) {
      if (used == 0) break;
      continue;
    }
    const bool keep_alive = parser_->keep_alive() && !stopping;
    AnswerRequest(keep_alive);
    parser_.reset();
    if (!keep_alive) return Next::kWriteAndClose;
    if (out_.size() >= kWriteBatch) return Next::kWrite;
  }
  return out_.empty() ? Next::kRead : Next::kWrite;
}

// The one call into the pages: the answer to the request just read,
// appended to those waiting to be written.
template <class Data>
void Exchange<Data>::AnswerRequest(bool keep_alive) {
  const Reply reply = data_.Answer(method_, target_);
  AppendAnswer(out_, reply, parser_->version(), keep_alive, parser_->verb() == http::verb::head);
}

// Whether the request line ended within the header limit. The parser takes
// the line apart as soon as it is whole, unless it arrived in pieces: then
// it waits for the end of the headers, and the line is still in the buffer.
template <class Data>
bool Exchange<Data>::RequestLineFits() const {
  if (parser_->request_line_read()) return true;
  const std::string_view start(static_cast<const char*>(in_.data().data()), in_.size());
  return start.substr(0, kHeaderLimit).find('\n') != std::string_view::npos;
}

template <class Data>
std::size_t Exchange<Data>::ReadSize() const {
  const std::size_t room = kReadLimit - in_.size();
  return std::min(room, std::max<std::size_t>(4096, in_.capacity() - in_.size()));
}

template <class Data>
Next Exchange<Data>::Fail(unsigned status) {
  AppendAnswer(out_, data_.ProtocolError(status), 11, false, false);
  return Next::kWriteAndClose;
}

class Worker;

// One client connection, on one worker's thread from accept to close. It
// always has exactly one operation in flight (a read, a write, or the
// drain after the last answer) until it is closed; the handler of that
// operation is what removes it from its worker, once it is closed.
class Connection {
 public:
  Connection(Worker& worker, tcp::socket&& socket, bool refuse);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start(std::list<Connection>::iterator self);
  // Closes the socket; the operation in flight ends with an error and its
  // handler removes the connection.
  void Close();
  bool TimeIsUp(Clock::time_point now) const { return !closed_ && now >= deadline_; }

 private:
  template <class F>
  auto Bind(F f);
  void Process();
  void Read();
  void Write(bool then_close);
  void Linger();
  void Drain();

  Worker& worker_;
  Server::Impl& server_;
  tcp::socket socket_;
  std::list<Connection>::iterator self_;
  const bool refuse_;
  bool closed_ = false;
  int in_flight_ = 0;
  Clock::time_point deadline_;
  Exchange<LiveData> exchange_;
  std::size_t drained_ = 0;
};

// One thread's event loop: its acceptor, its connections, its sweep timer.
class Worker {
 public:
  explicit Worker(Server::Impl& server) : server_(server), acceptor_(ioc_), sweep_(ioc_), retry_(ioc_) {
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~Worker() {
    connections_.clear();  // before the io_context they are registered with
    if (spare_ >= 0) ::close(spare_);
  }

  asio::io_context& ioc() { return ioc_; }
  tcp::acceptor& acceptor() { return acceptor_; }
  Server::Impl& server() { return server_; }

  void Begin() {
    Accept();
    Sweep();
  }
  // On this worker's thread: stops accepting and closes every connection.
  void Shutdown();
  void Remove(std::list<Connection>::iterator c) { connections_.erase(c); }

 private:
  void Accept();
  void Admit(tcp::socket socket);
  bool ShedOne();
  void Sweep();

  Server::Impl& server_;
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_;
  asio::steady_timer sweep_;
  asio::steady_timer retry_;
  int spare_ = -1;  // a descriptor given up to accept (and refuse) when none is left
  std::list<Connection> connections_;
};

}  // namespace

struct Server::Impl {
  Impl(LiveData& d, const ServerOptions& o) : data(d), options(o) {}

  void StopNow();

  LiveData& data;
  ServerOptions options;
  std::uint16_t port = 0;
  std::string host;
  int most_connections = 1;
  int most_refusing = 1;
  std::string refusal;  // the 503 answer, ready to send
  std::chrono::milliseconds sweep_every{250};
  std::atomic<int> open{0};
  std::atomic<int> refusing{0};
  std::atomic<bool> stopping{false};
  // Workers hold io_contexts, which do not move: a deque keeps them in place.
  std::deque<Worker> workers;
  std::optional<asio::signal_set> signals;  // on the first worker's loop
};

namespace {

Connection::Connection(Worker& worker, tcp::socket&& socket, bool refuse)
    : worker_(worker),
      server_(worker.server()),
      socket_(std::move(socket)),
      refuse_(refuse),
      exchange_(server_.data) {}

Connection::~Connection() { (refuse_ ? server_.refusing : server_.open).fetch_sub(1, std::memory_order_relaxed); }

// A completion handler of this connection's one operation in flight: runs
// `f` unless the connection was closed meanwhile, and removes the
// connection once it is closed and nothing is in flight.
template <class F>
auto Connection::Bind(F f) {
  ++in_flight_;
  return [this, f = std::move(f)](beast::error_code ec, std::size_t n) {
    --in_flight_;
    if (!closed_) f(ec, n);
    if (closed_ && in_flight_ == 0) worker_.Remove(self_);  // destroys *this
  };
}

void Connection::Start(std::list<Connection>::iterator self) {
  self_ = self;
  beast::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  if (refuse_) {
    exchange_.out() = server_.refusal;
    Write(true);
  } else {
    Process();
  }
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

// Answers every whole request in the read buffer, in order, then writes
// the answers, or reads when more is needed.
void Connection::Process() {
  const std::uint64_t begun = exchange_.requests_begun();
  const Next next = exchange_.Process(server_.stopping.load(std::memory_order_relaxed));
  if (exchange_.requests_begun() != begun) deadline_ = Clock::now() + server_.options.idle_timeout;
  switch (next) {
    case Next::kRead:
      return Read();
    case Next::kWrite:
      return Write(false);
    case Next::kWriteAndClose:
      return Write(true);
  }
}

void Connection::Read() {
  const std::size_t want = exchange_.ReadSize();
  if (want == 0) {
    exchange_.Fail(431);
    return Write(true);
  }
  beast::flat_buffer& in = exchange_.in();
  socket_.async_read_some(in.prepare(want), Bind([this](beast::error_code ec, std::size_t n) {
                            // End of stream, a reset, or the peer leaving mid-request.
                            if (ec) return Close();
                            exchange_.in().commit(n);
                            Process();
                          }));
}

void Connection::Write(bool then_close) {
  deadline_ = Clock::now() + server_.options.idle_timeout;
  std::string& out = exchange_.out();
  asio::async_write(socket_, asio::buffer(out), Bind([this, then_close](beast::error_code ec, std::size_t) {
                      if (ec) return Close();
                      exchange_.out().clear();
                      if (then_close) return Linger();
                      Process();
                    }));
}

// After the last answer: no more sending, and what the peer still sends is
// read and dropped for a moment, so that closing does not reset the
// connection before the peer has read the answer.
void Connection::Linger() {
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  deadline_ = Clock::now() + kLinger;
  Drain();
}

void Connection::Drain() {
  beast::flat_buffer& in = exchange_.in();
  in.clear();
  socket_.async_read_some(in.prepare(4096), Bind([this](beast::error_code ec, std::size_t n) {
                            drained_ += n;
                            if (ec || drained_ > kDrainLimit) return Close();
                            Drain();
                          }));
}

void Worker::Accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || server_.stopping.load() || !acceptor_.is_open()) return;
    if (!ec) {
      Admit(std::move(socket));
      return Accept();
    }
    // Out of descriptors: the connection waiting is taken with the spare
    // descriptor, answered 503 and closed, rather than left waiting.
    const int e = ec.value();
    if (ec.category() == asio::error::get_system_category() &&
        (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) && ShedOne()) {
      return Accept();
    }
    // A passing network error, or no spare descriptor: try again shortly
    // rather than spinning.
    retry_.expires_after(std::chrono::milliseconds(50));
    retry_.async_wait([this](beast::error_code e2) {
      if (!e2 && !server_.stopping.load()) Accept();
    });
  });
}

bool Worker::ShedOne() {
  if (spare_ < 0) return false;
  ::close(spare_);
  const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  const int accept_error = errno;
  if (fd >= 0) RefuseAtOnce(fd, server_.refusal);
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd >= 0 || accept_error == EAGAIN || accept_error == EWOULDBLOCK;
}

void Worker::Admit(tcp::socket socket) {
  Server::Impl& s = server_;
  bool refuse = false;
  if (s.open.fetch_add(1, std::memory_order_relaxed) >= s.most_connections) {
    s.open.fetch_sub(1, std::memory_order_relaxed);
    if (s.refusing.fetch_add(1, std::memory_order_relaxed) >= s.most_refusing) {
      s.refusing.fetch_sub(1, std::memory_order_relaxed);
      RefuseAtOnce(socket.release(), s.refusal);
      return;
    }
    refuse = true;
  }
  connections_.emplace_back(*this, std::move(socket), refuse);
  connections_.back().Start(std::prev(connections_.end()));
}

// Every so often (an eighth of the idle time-out, at most a quarter
// second): closes the connections whose time is up.
void Worker::Sweep() {
  sweep_.expires_after(server_.sweep_every);
  sweep_.async_wait([this](beast::error_code ec) {
    if (ec || server_.stopping.load()) return;
    const auto now = Clock::now();
    for (Connection& c : connections_) {
      if (c.TimeIsUp(now)) c.Close();
    }
    Sweep();
  });
}

void Worker::Shutdown() {
  beast::error_code ignored;
  acceptor_.close(ignored);
  sweep_.cancel();
  retry_.cancel();
  for (Connection& c : connections_) c.Close();
}

}  // namespace

Exchanged AnswerBytes(const PiIndex& index, const DigitsOrigin& origin, std::string_view received,
                      std::span<const std::size_t> pieces) {
  FixedData data{index, origin};
  Exchange<FixedData> exchange(data);
  Exchanged result;
  std::size_t next_piece = 0;
  std::size_t piece_left = 0;  // bytes of the piece that has arrived, not yet read
  for (;;) {
    const Next next = exchange.Process(false);
    result.sent += exchange.out();
    exchange.out().clear();
    if (next == Next::kWriteAndClose) {
      result.closed = true;
      return result;
    }
    if (next == Next::kWrite) continue;
    if (piece_left == 0) {
      if (received.empty()) return result;  // the connection waits for more
      piece_left = next_piece < pieces.size() ? std::max<std::size_t>(1, pieces[next_piece++]) : received.size();
      piece_left = std::min(piece_left, received.size());
    }
    const std::size_t want = exchange.ReadSize();
    if (want == 0) {
      exchange.Fail(431);
      result.sent += exchange.out();
      result.closed = true;
      return result;
    }
    const std::size_t n = std::min(want, piece_left);
    beast::flat_buffer& in = exchange.in();
    std::memcpy(in.prepare(n).data(), received.data(), n);
    in.commit(n);
    received.remove_prefix(n);
    piece_left -= n;
  }
}

void Server::Impl::StopNow() {
  if (stopping.exchange(true)) return;
  for (Worker& w : workers) asio::post(w.ioc(), [&w] { w.Shutdown(); });
  if (signals) {
    asio::post(workers.front().ioc(), [this] {
      beast::error_code ignored;
      signals->cancel(ignored);
    });
  }
}

bool ParseListen(const std::string& text, std::string& address, std::uint16_t& port) {
  std::string host, port_text;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return false;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  if (host.empty() || port_text.empty() || port_text.size() > 5) return false;
  unsigned value = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  address = host == "localhost" ? "127.0.0.1" : host;
  port = static_cast<std::uint16_t>(value);
  return true;
}

std::uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

int SocketFromSystemd(std::string& error) {
  const int n = sd_listen_fds(1);
  if (n <= 0) {
    if (n < 0) error = "the sockets systemd handed over cannot be read";
    return -1;
  }
  if (n > 1) {
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + n; ++fd) ::close(fd);
    error = "systemd handed over " + std::to_string(n) + " sockets; one is served";
    return -1;
  }
  const int fd = SD_LISTEN_FDS_START;
  if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0 ||
      (sd_is_socket(fd, AF_INET, SOCK_STREAM, 1) <= 0 && sd_is_socket(fd, AF_INET6, SOCK_STREAM, 1) <= 0)) {
    ::close(fd);
    error = "the socket systemd handed over is not a listening TCP socket";
    return -1;
  }
  return fd;
}

namespace {

// Another program already listening on address:port would otherwise share
// it with this one through SO_REUSEPORT: a plain bind finds it first.
bool PortTaken(const tcp::endpoint& endpoint, beast::error_code& ec) {
  if (endpoint.port() == 0) return false;
  asio::io_context ioc;
  tcp::acceptor probe(ioc);
  probe.open(endpoint.protocol(), ec);
  if (!ec) probe.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) probe.bind(endpoint, ec);
  return static_cast<bool>(ec);
}

// The acceptor of every worker: duplicates of the handed-over socket, or
// sockets of their own bound to one port with SO_REUSEPORT.
bool Listen(Server::Impl& impl, std::string& error) {
  const ServerOptions& o = impl.options;
  beast::error_code ec;
  if (o.listen_fd >= 0) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(o.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const tcp protocol = addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
    for (std::size_t i = 0; i < impl.workers.size() && !ec; ++i) {
      const int fd = i == 0 ? o.listen_fd : ::fcntl(o.listen_fd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
        ec = beast::error_code(errno, asio::error::get_system_category());
        break;
      }
      impl.workers[i].acceptor().assign(protocol, fd, ec);
      if (ec) ::close(fd);
    }
    if (ec) {
      error = "cannot serve the socket handed over: " + ec.message();
      return false;
    }
    return true;
  }
  const auto address = asio::ip::make_address(o.address, ec);
  if (ec) {
    error = "not an IP address: " + o.address;
    return false;
  }
  tcp::endpoint endpoint(address, o.port);
  if (!PortTaken(endpoint, ec)) {
    for (Worker& w : impl.workers) {
      tcp::acceptor& a = w.acceptor();
      a.open(endpoint.protocol(), ec);
      if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) a.set_option(SocketReusePort(true), ec);
      if (!ec) a.bind(endpoint, ec);
      if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
      if (!ec) endpoint.port(a.local_endpoint(ec).port());  // port 0: the rest join the port chosen
      if (ec) break;
    }
  }
  if (ec) {
    error = "cannot listen on " + o.address + ":" + std::to_string(o.port) + ": " + ec.message();
    return false;
  }
  return true;
}

// How many connections the open-file limit leaves room for, with those
// refused meanwhile and a few spare.
void FitToDescriptors(Server::Impl& impl) {
  rlimit limit{};
  long room = 1L << 30;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    room = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1L << 30)) - OpenDescriptors() - kSpareDescriptors;
  }
  impl.most_refusing = static_cast<int>(std::clamp(room / 16, 1L, static_cast<long>(kMostRefusing)));
  impl.most_connections =
      static_cast<int>(std::clamp(room - impl.most_refusing, 1L, static_cast<long>(impl.options.max_connections)));
}

}  // namespace

std::unique_ptr<Server> Server::Create(LiveData& data, const ServerOptions& options, std::string& error) {
  auto impl = std::make_unique<Impl>(data, options);
  ServerOptions& o = impl->options;
  o.threads = std::max(1, o.threads);
  o.max_connections = std::max(1, o.max_connections);
  impl->sweep_every = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(o.idle_timeout / 8),
                                 std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  for (int t = 0; t < o.threads; ++t) impl->workers.emplace_back(*impl);
  if (!Listen(*impl, error)) return nullptr;
  beast::error_code ec;
  const tcp::endpoint local = impl->workers.front().acceptor().local_endpoint(ec);
  impl->port = local.port();
  impl->host = local.address().is_v6() ? "[" + local.address().to_string() + "]" : local.address().to_string();
  FitToDescriptors(*impl);
  AppendAnswer(impl->refusal, data.ProtocolError(503), 11, false, false);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  // Run() has returned by now (or never ran): nothing else touches Impl.
  impl_->stopping.store(true);
}

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::host() const { return impl_->host; }

int Server::max_connections() const { return impl_->most_connections; }

void Server::Run() {
  for (Worker& w : impl_->workers) {
    asio::post(w.ioc(), [&w, impl = impl_.get()] {
      if (!impl->stopping.load()) w.Begin();
    });
  }
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < impl_->workers.size(); ++t) {
    pool.emplace_back([w = &impl_->workers[t]] { w->ioc().run(); });
  }
  impl_->workers.front().ioc().run();
  for (auto& th : pool) th.join();
}

void Server::Stop() { impl_->StopNow(); }

void Server::StopOnSignals() {
  impl_->signals.emplace(impl_->workers.front().ioc(), SIGINT, SIGTERM);
  impl_->signals->async_wait([impl = impl_.get()](beast::error_code ec, int) {
    if (!ec) impl->StopNow();
  });
}

}  // namespace pl::service
