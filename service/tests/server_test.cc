// The HTTP server on an ephemeral loopback port: answers, keep-alive, the
// limits, bad requests, many clients at once, and stopping.
#include "service/http_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "service/tests/test_support.h"

namespace pl::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The million digits as the server answers from them (the files are not
// watched: no test here changes them).
LiveData& Million() {
  static LiveData data = [] {
    std::string error;
    auto opened = PiIndex::Open(test::MillionDigitsPath(), PiIndex::DefaultPath(test::MillionDigitsPath()), {}, error);
    if (!opened) throw std::runtime_error(error);
    LiveOptions options;
    options.watch = false;
    return LiveData(std::move(*opened), options);
  }();
  return data;
}

// A server running on its own threads for the length of a test.
class Running {
 public:
  explicit Running(ServerOptions options = {}) {
    options.port = 0;
    std::string error;
    server_ = Server::Create(Million(), options, error);
    if (!server_) throw std::runtime_error(error);
    thread_ = std::thread([this] { server_->Run(); });
  }
  ~Running() { Stop(); }
  void Stop() {
    if (thread_.joinable()) {
      server_->Stop();
      thread_.join();
    }
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

// A client connection with a receive time-out, so that no test can hang.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(ioc_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    timeval tv{5, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  http::response<http::string_body> Get(const std::string& target, http::verb verb = http::verb::get) {
    http::request<http::empty_body> req(verb, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    parser.skip(verb == http::verb::head);
    parser.body_limit(1 << 20);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }
  void Send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  // Everything until the server closes the connection (or 5 s pass).
  std::string ReadToEnd() {
    std::string all(static_cast<const char*>(buffer_.data().data()), buffer_.data().size());
    buffer_.consume(buffer_.size());
    char chunk[4096];
    for (;;) {
      beast::error_code ec;
      std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
      all.append(chunk, n);
      if (ec) {
        closed_ = ec == asio::error::eof || ec == asio::error::connection_reset;
        return all;
      }
    }
  }
  bool closed() const { return closed_; }

 private:
  asio::io_context ioc_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  bool closed_ = false;
};

std::string Between(const std::string& s, const std::string& left, const std::string& right) {
  std::size_t a = s.find(left);
  if (a == std::string::npos) return "";
  a += left.size();
  std::size_t b = s.find(right, a);
  return b == std::string::npos ? "" : s.substr(a, b - a);
}

TEST(Server, AnswersManyRequestsOnOneKeptConnection) {
  Running server;
  Client c(server.port());
  for (int round = 0; round < 3; ++round) {
    auto r = c.Get("/getNextIndex.do?number=926");
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_TRUE(r.keep_alive());
    EXPECT_EQ(r[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(Between(r.body(), "<strong class=\"text-primary\">", "</strong>"), "5");
    r = c.Get("/getNumber.do?index=762");
    EXPECT_EQ(Between(r.body(), "<strong class = \"text-primary\">", "</strong>"), "9");
    r = c.Get("/api/search?q=999999");
    EXPECT_NE(r.body().find("\"position\":762,"), std::string::npos);
    EXPECT_EQ(r[http::field::access_control_allow_origin], "*");
    r = c.Get("/getNumber.do?index=0");
    EXPECT_EQ(r.result_int(), 400);
    EXPECT_TRUE(r.keep_alive());  // a refused query is still a well-formed request
  }
  auto head = c.Get("/getNumber.do?index=5", http::verb::head);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head.body(), "");
  EXPECT_GT(std::stoul(std::string(head[http::field::content_length])), 100u);
  EXPECT_EQ(c.Get("/").result_int(), 200);  // the connection still serves after HEAD
}

TEST(Server, PipelinedRequestsAreAnsweredInOrder) {
  Running server;
  Client c(server.port());
  c.Send("GET /getNumber.do?index=1 HTTP/1.1\r\nHost: x\r\n\r\n"
         "GET /getNumber.do?index=2 HTTP/1.1\r\nHost: x\r\n\r\n"
         "GET /getNumber.do?index=3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string all = c.ReadToEnd();
  EXPECT_TRUE(c.closed());
  std::size_t a = all.find("<strong class = \"text-primary\">1<");
  std::size_t b = all.find("<strong class = \"text-primary\">4<");
  std::size_t d = all.find("<strong class = \"text-primary\">1<", a + 1);
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);  // the second digit is 4
  EXPECT_LT(a, b);
  EXPECT_NE(d, std::string::npos);  // the third digit is 1 again
}

TEST(Server, MalformedRequestsGet400AndAClosedConnection) {
  Running server;
  const std::string cases[] = {
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET / HTTP/1.1 extra\r\n\r\n",
      "GET / HTTP/x.y\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      std::string("GET /\x01\x02 HTTP/1.1\r\n\r\n"),
      std::string("\0\0\0\0\r\n\r\n", 8),
  };
  for (const std::string& raw : cases) {
    Client c(server.port());
    c.Send(raw);
    const std::string answer = c.ReadToEnd();
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << raw;
    EXPECT_TRUE(c.closed()) << raw;
    EXPECT_EQ(answer.find("class=\"text-primary\""), std::string::npos);
  }
  Client after(server.port());
  EXPECT_EQ(after.Get("/getNumber.do?index=5").result_int(), 200);
}

TEST(Server, OversizedRequestsGet431Or414) {
  Running server;
  {
    Client c(server.port());
    c.Send("GET /getNumber.do?index=5 HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(10000, 'a') + "\r\n\r\n");
    const std::string answer = c.ReadToEnd();
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 431");
    EXPECT_TRUE(c.closed());
  }
  {
    Client c(server.port());
    c.Send("GET /getNextIndex.do?number=" + std::string(9000, '1') + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.ReadToEnd().substr(0, 12), "HTTP/1.1 414");
  }
  {
    Client c(server.port());  // many small headers add up too
    std::string many = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 400; ++i) many += "X-H" + std::to_string(i) + ": 12345678901234\r\n";
    c.Send(many + "\r\n");
    EXPECT_EQ(c.ReadToEnd().substr(0, 12), "HTTP/1.1 431");
  }
  {
    Client c(server.port());  // a body over the limit
    c.Send("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b'));
    EXPECT_EQ(c.ReadToEnd().substr(0, 12), "HTTP/1.1 413");
  }
  // Just under the limit is served.
  Client ok(server.port());
  ok.Send("GET /getNumber.do?index=5 HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(7000, 'a') +
          "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(ok.ReadToEnd().substr(0, 12), "HTTP/1.1 200");
}

// However the request line and the headers arrive, together over 8 KiB they
// get 431; only a request line that is itself over gets 414.
TEST(Server, LongHeadersGet431HoweverTheyArrive) {
  Running server;
  const std::string line = "GET /getNumber.do?index=5 HTTP/1.1\r\n";
  struct Case {
    std::vector<std::string> pieces;
    const char* status;
  };
  const Case cases[] = {
      {{line + "Host: x\r\nX-Big: " + std::string(4000, 'a'), std::string(6000, 'a') + "\r\n\r\n"}, "431"},
      {{line, "X-A: " + std::string(5000, 'a') + "\r\n", "X-B: " + std::string(5000, 'b') + "\r\n\r\n"}, "431"},
      {{line + "X-Big: " + std::string(3000, 'a'), std::string(3000, 'a'), std::string(3000, 'a') + "\r\n\r\n"},
       "431"},
      {{"GET /getNumber.do?index=" + std::string(6000, '1') + " HTTP/1.1\r\n", "X-A: " + std::string(3000, 'a'),
        "\r\n\r\n"},
       "431"},
      {{"GET /getNumber.do?index=" + std::string(6000, '1') + " HTTP/1.1\r\nX-A: " + std::string(3000, 'a') +
        "\r\n\r\n"},
       "431"},
      {{"GET /getNextIndex.do?number=" + std::string(5000, '1'), std::string(5000, '1') + " HTTP/1.1\r\n\r\n"},
       "414"},
  };
  for (const Case& c : cases) {
    Client client(server.port());
    for (const std::string& piece : c.pieces) {
      client.Send(piece);
      std::this_thread::sleep_for(30ms);  // each piece a read of its own
    }
    const std::string answer = client.ReadToEnd();
    EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.pieces.size() << " pieces";
    EXPECT_TRUE(client.closed());
  }
}

// A request target in absolute form is served as its path and query.
TEST(Server, AbsoluteFormTargetsAreServed) {
  Running server;
  Client c(server.port());
  struct Case {
    const char* target;
    const char* left;
    const char* right;
    const char* value;
  };
  const Case cases[] = {
      {"http://127.0.0.1/getNumber.do?index=5", "<strong class = \"text-primary\">", "</strong>", "9"},
      {"HTTP://pi.example:8314/getNumber.do?index=762", "<strong class = \"text-primary\">", "</strong>", "9"},
      {"https://host/getNextIndex.do?number=926", "<strong class=\"text-primary\">", "</strong>", "5"},
      {"http://host/api/search?q=999999", "\"position\":", ",", "762"},
  };
  for (const Case& k : cases) {
    auto r = c.Get(k.target);
    EXPECT_EQ(r.result_int(), 200) << k.target;
    EXPECT_EQ(Between(r.body(), k.left, k.right), k.value) << k.target;
  }
  // No path at all is the front page; a query without a path is the front
  // page's.
  // (The front page's API examples carry the time each lookup took, which
  // may differ from one answer to the next.)
  const auto untimed = [](std::string page) {
    return std::regex_replace(page, std::regex("seconds&quot;:[0-9.]+"), "seconds&quot;:T");
  };
  const auto front = untimed(c.Get("/").body());
  EXPECT_EQ(untimed(c.Get("http://host").body()), front);
  EXPECT_EQ(c.Get("http://host?x=1").result_int(), 200);
  EXPECT_EQ(c.Get("http://host/nowhere").result_int(), 404);
}

// When descriptors run out under the server (the open-file limit lowered
// after it started, so that its own count of room is wrong), every client
// over the limit is still answered 503 and closed, and serving goes on
// once descriptors are free again.
TEST(Server, OutOfDescriptorsClientsGet503NotSilence) {
  ServerOptions options;
  options.threads = 1;
  Running server(options);
  std::vector<std::unique_ptr<Client>> served;
  for (int i = 0; i < 3; ++i) {
    served.push_back(std::make_unique<Client>(server.port()));
    EXPECT_EQ(served.back()->Get("/getNumber.do?index=1").result_int(), 200);
  }
  // Sockets for the clients to come, made while descriptors are free.
  asio::io_context ioc;
  std::vector<tcp::socket> late;
  for (int i = 0; i < 6; ++i) late.emplace_back(ioc).open(tcp::v4());
  // Every descriptor below the limit taken: the server's next accept fails.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = dup(2)) >= 0;) fillers.push_back(fd);
  std::vector<std::string> answers;
  for (tcp::socket& s : late) {
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    timeval tv{5, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string request = "GET /getNumber.do?index=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    asio::write(s, asio::buffer(request));
    std::string all;
    char chunk[4096];
    beast::error_code ec;
    while (!ec) all.append(chunk, s.read_some(asio::buffer(chunk), ec));
    answers.push_back(all.substr(0, 12));
  }
  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (const std::string& a : answers) EXPECT_EQ(a, "HTTP/1.1 503");
  for (auto& c : served) EXPECT_EQ(c->Get("/getNumber.do?index=2").result_int(), 200);
  late.clear();
  Client after(server.port());
  EXPECT_EQ(after.Get("/getNumber.do?index=3").result_int(), 200);
}

// The threads share their port through SO_REUSEPORT; another server (or
// program) must not slip in beside them and take half the connections.
TEST(Server, ASecondServerCannotListenOnTheSamePort) {
  Running first;
  ServerOptions options;
  options.port = first.port();
  std::string error;
  EXPECT_EQ(Server::Create(Million(), options, error), nullptr);
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos) << error;
}

// 48 clients at once, each on one kept connection, each checking its answers.
TEST(Server, ManyConcurrentKeepAliveClients) {
  ServerOptions options;
  options.threads = 2;
  Running server(options);
  const std::string& d = test::MillionDigits();
  std::atomic<int> good{0}, bad{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 48; ++t) {
    clients.emplace_back([&, t] {
      try {
        Client c(server.port());
        for (int i = 0; i < 40; ++i) {
          const std::uint64_t place = 1 + (static_cast<std::uint64_t>(t) * 7919 + static_cast<std::uint64_t>(i) * 104729) % 999990;
          auto r = c.Get("/getNumber.do?index=" + std::to_string(place));
          const bool right = r.result_int() == 200 &&
                             Between(r.body(), "<strong class = \"text-primary\">", "</strong>") == d.substr(place - 1, 1);
          auto s = c.Get("/getNextIndex.do?number=" + d.substr(place - 1, 9));
          const bool found = s.result_int() == 200 &&
                             std::stoull("0" + Between(s.body(), "<strong class=\"text-primary\">", "</strong>")) ==
                                 test::NaiveFind(d, d.substr(place - 1, 9));
          (right && found ? good : bad)++;
        }
      } catch (const std::exception&) {
        bad++;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(good.load(), 48 * 40);
}

TEST(Server, IdleAndHalfSentConnectionsAreClosed) {
  ServerOptions options;
  options.idle_timeout = 300ms;
  Running server(options);
  Client idle(server.port());
  Client slow(server.port());
  slow.Send("GET /getNumber.do?index=5 HTTP/1.1\r\nHo");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(idle.ReadToEnd(), "");
  EXPECT_TRUE(idle.closed());
  EXPECT_EQ(slow.ReadToEnd(), "");
  EXPECT_TRUE(slow.closed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // closed by the server, not the 5 s client limit
  // A connection that keeps asking stays open across the time-out.
  Client busy(server.port());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(busy.Get("/getNumber.do?index=5").result_int(), 200);
    std::this_thread::sleep_for(150ms);
  }
}

TEST(Server, ConnectionsBeyondTheMostGet503) {
  ServerOptions options;
  options.max_connections = 2;
  Running server(options);
  auto a = std::make_unique<Client>(server.port());
  Client b(server.port());
  EXPECT_EQ(a->Get("/getNumber.do?index=1").result_int(), 200);
  EXPECT_EQ(b.Get("/getNumber.do?index=1").result_int(), 200);
  {
    Client c(server.port());
    EXPECT_EQ(c.ReadToEnd().substr(0, 12), "HTTP/1.1 503");
  }
  // Once one closes, a new one is served again.
  a.reset();
  for (int attempt = 0; attempt < 50; ++attempt) {
    Client d(server.port());
    d.Send("GET /getNumber.do?index=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    if (d.ReadToEnd().substr(0, 12) == "HTTP/1.1 200") return;
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "no connection was served after one closed";
}

TEST(Server, StopClosesOpenConnectionsAndReturns) {
  auto server = std::make_unique<Running>();
  Client c(server->port());
  EXPECT_EQ(c.Get("/").result_int(), 200);
  const auto start = std::chrono::steady_clock::now();
  server->Stop();  // joins Run()
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(c.ReadToEnd(), "");
  EXPECT_TRUE(c.closed());
}

// The status codes of the answers in `sent`, in order.
std::vector<int> Statuses(const std::string& sent) {
  std::vector<int> codes;
  const std::regex status_line("HTTP/1\\.[01] ([0-9]{3}) ");
  for (auto it = std::sregex_iterator(sent.begin(), sent.end(), status_line); it != std::sregex_iterator(); ++it) {
    codes.push_back(std::stoi((*it)[1]));
  }
  return codes;
}

// AnswerBytes gives, without a socket, the bytes a connection sends back:
// the same answers, limits and closing, also when the request comes in
// pieces (the times the pages show aside, which differ between answers).
TEST(AnswerBytes, IsWhatAConnectionSends) {
  Running server;
  const auto untimed = [](const std::string& bytes) {
    return std::regex_replace(bytes, std::regex("[0-9]+\\.[0-9]{6}"), "T");
  };
  const std::string get5 = "GET /getNumber.do?index=5 HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    std::vector<std::string> pieces;
    std::vector<int> statuses;
  };
  const Case cases[] = {
      {{get5 + "\r\n" + "HEAD /getNextIndex.do?number=926 HTTP/1.1\r\n\r\n" +
        "GET /api/search?q=999999 HTTP/1.1\r\nConnection: close\r\n\r\n"},
       {200, 200, 200}},
      {{"GET /getNumber.do?in", "dex=0 HTTP/1.1\r\n\r", "\nGET / HTTP/1.0\r\n\r\n"}, {400, 200}},
      {{"POST /api/digits?start=3 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nab", "cd\r\n0\r\n\r\n",
        "OPTIONS /api/search HTTP/1.1\r\nConnection: close\r\n\r\n"},
       {405, 204}},
      {{get5 + "\r\n" + "GET / HTTP/1.1\r\nNo colon here\r\n\r\n"}, {200, 400}},
      {{get5 + "X-Big: " + std::string(4000, 'a'), std::string(6000, 'a') + "\r\n\r\n"}, {431}},
      {{"GET /getNumber.do?index=" + std::string(6000, '1') + " HTTP/1.1\r\n", "X-A: " + std::string(3000, 'a'),
        "\r\n\r\n"},
       {431}},
      {{"GET /getNextIndex.do?number=" + std::string(5000, '1'), std::string(5000, '1') + " HTTP/1.1\r\n\r\n"},
       {414}},
      {{get5 + "Content-Length: 20000\r\n\r\n", std::string(20000, 'b')}, {413}},
  };
  // The same data as the server's, held for one call at a time.
  const auto answer_bytes = [](std::string_view received, std::span<const std::size_t> pieces = {}) {
    const LiveData::Use use = Million().Acquire();
    return AnswerBytes(use.index(), use.origin(), received, pieces);
  };
  for (const Case& c : cases) {
    Client client(server.port());
    std::string all;
    std::vector<std::size_t> sizes;
    for (const std::string& piece : c.pieces) {
      client.Send(piece);
      std::this_thread::sleep_for(30ms);  // each piece a read of its own
      all += piece;
      sizes.push_back(piece.size());
    }
    const std::string wire = client.ReadToEnd();
    ASSERT_TRUE(client.closed()) << all.substr(0, 80);
    const Exchanged exchanged = answer_bytes(all, sizes);
    EXPECT_TRUE(exchanged.closed) << all.substr(0, 80);
    EXPECT_EQ(Statuses(exchanged.sent), c.statuses) << all.substr(0, 80);
    EXPECT_EQ(untimed(exchanged.sent), untimed(wire)) << all.substr(0, 80);
    // All at once, and a byte at a time, the answers are the same.
    EXPECT_EQ(untimed(answer_bytes(all).sent), untimed(wire)) << all.substr(0, 80);
    const std::vector<std::size_t> bytewise(all.size(), 1);
    EXPECT_EQ(untimed(answer_bytes(all, bytewise).sent), untimed(wire))
        << all.substr(0, 80);
  }
  // A request not yet whole is waited for: nothing sent, nothing closed.
  const Exchanged waiting = answer_bytes(get5 + "\r\n" + get5);
  EXPECT_EQ(Statuses(waiting.sent), std::vector<int>{200});
  EXPECT_FALSE(waiting.closed);
  EXPECT_EQ(answer_bytes("").sent, "");
}

TEST(ParseListen, Forms) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    unsigned port;
  };
  const Case cases[] = {
      {"127.0.0.1:8314", true, "127.0.0.1", 8314}, {"[::1]:80", true, "::1", 80},
      {"localhost:0", true, "127.0.0.1", 0},       {"127.0.0.1", false, "", 0},
      {"127.0.0.1:", false, "", 0},                {":8314", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},           {"127.0.0.1:8x", false, "", 0},
      {"::1:80", false, "", 0},                    {"[::1]80", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string address;
    std::uint16_t port = 1;
    EXPECT_EQ(ParseListen(c.text, address, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(port, c.port);
    }
  }
}

// The program itself: builds the index of a fresh file, says where it
// listens, answers, and ends cleanly on SIGTERM. (Its options, bad ones
// among them, are tested in-process in run_test.cc.)
TEST(Program, ServesAndStopsOnSigterm) {
  test::TempDir dir;
  const std::string digits = dir.File("pi.txt");
  test::WriteFile(digits, test::MillionDigits().substr(0, 50000));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(PI_SERVICE_EXE, PI_SERVICE_EXE, "--digits", digits.c_str(), "--listen", "127.0.0.1:0", "--threads", "2",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::FILE* from = fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, from), nullptr);
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line, "pi-service: listening on http://127.0.0.1:%u/", &port), 1) << line;
  {
    Client c(static_cast<std::uint16_t>(port));
    auto r = c.Get("/getNextIndex.do?number=926");
    EXPECT_EQ(Between(r.body(), "<strong class=\"text-primary\">", "</strong>"), "5");
    EXPECT_TRUE(std::filesystem::exists(digits + ".idx"));
    kill(pid, SIGTERM);
    EXPECT_EQ(c.ReadToEnd(), "");
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::fclose(from);
}

// The first line of the answer on `s`, or "" when none comes within 5 s:
// a read that cannot hang, whatever the server does.
std::string StatusLine(tcp::socket& s) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (got.find("\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{s.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[512];
    const ssize_t n = recv(s.native_handle(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got.substr(0, got.find("\r\n"));
}

// A child process running `argv` with its standard output on a pipe, the
// open-file limit set first when `files` is given; stopped with SIGTERM.
class Child {
 public:
  Child(std::vector<std::string> argv, std::optional<rlimit> files = std::nullopt) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (files && setrlimit(RLIMIT_NOFILE, &*files) != 0) _exit(126);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    from_ = fdopen(out[0], "r");
  }
  ~Child() {
    if (pid_ > 0) Stop();
    std::fclose(from_);
  }
  // The next line of its standard output ("" at the end).
  std::string Line() {
    char line[512] = {};
    return std::fgets(line, sizeof line, from_) ? line : "";
  }
  // SIGTERM, then its exit code (-1 when it did not exit by itself).
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  std::FILE* from_ = nullptr;
};

std::uint16_t ListeningPort(const std::string& ready_line) {
  unsigned port = 0;
  if (std::sscanf(ready_line.c_str(), "pi-service: listening on http://127.0.0.1:%u/", &port) != 1) return 0;
  return static_cast<std::uint16_t>(port);
}

// The program under a low open-file limit: the soft limit is raised to the
// hard one, and beyond what the descriptors allow each client is answered
// 503 and closed, never left waiting; once they go, clients are served.
TEST(Program, ClientsBeyondTheOpenFileLimitGet503) {
  test::TempDir dir;
  const std::string digits = dir.File("pi.txt");
  test::WriteFile(digits, test::MillionDigits().substr(0, 50000));
  struct Case {
    rlim_t soft, hard;
    bool all_served;
  };
  const Case cases[] = {{128, 128, false}, {128, 4096, true}};
  for (const Case& c : cases) {
    Child service({PI_SERVICE_EXE, "--digits", digits, "--listen", "127.0.0.1:0", "--threads", "2"},
                  rlimit{c.soft, c.hard});
    const std::uint16_t port = ListeningPort(service.Line());
    ASSERT_NE(port, 0);
    asio::io_context ioc;
    std::vector<tcp::socket> clients;
    int ok = 0, refused = 0, silent = 0;
    for (int i = 0; i < 300; ++i) {
      tcp::socket& s = clients.emplace_back(ioc);
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      asio::write(s, asio::buffer(std::string("GET /getNumber.do?index=1 HTTP/1.1\r\nHost: x\r\n\r\n")));
      const std::string status = StatusLine(s);
      (status == "HTTP/1.1 200 OK" ? ok : status == "HTTP/1.1 503 Service Unavailable" ? refused : silent)++;
    }
    EXPECT_EQ(silent, 0) << c.soft << "/" << c.hard;
    if (c.all_served) {
      EXPECT_EQ(ok, 300);
    } else {
      EXPECT_GT(ok, 10);
      EXPECT_GT(refused, 100);
    }
    clients.clear();
    bool served_again = false;
    for (int attempt = 0; attempt < 50 && !served_again; ++attempt) {
      tcp::socket s(ioc);
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      asio::write(s, asio::buffer(std::string("GET /getNumber.do?index=1 HTTP/1.1\r\nHost: x\r\n\r\n")));
      served_again = StatusLine(s) == "HTTP/1.1 200 OK";
      if (!served_again) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(served_again);
    EXPECT_EQ(service.Stop(), 0);
  }
}

// Started by systemd for a socket unit (here by systemd-socket-activate,
// which listens and starts the program on the first connection): the
// program serves the socket it is handed, and the first request through it
// is answered.
TEST(Program, ServesTheSocketSystemdHandsOver) {
  test::TempDir dir;
  const std::string digits = dir.File("pi.txt");
  test::WriteFile(digits, test::MillionDigits().substr(0, 50000));
  std::uint16_t port = 0;
  {
    asio::io_context ioc;
    tcp::acceptor probe(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = probe.local_endpoint().port();
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  Child activator({"systemd-socket-activate", "-l", address, PI_SERVICE_EXE, "--digits", digits});
  asio::io_context ioc;
  tcp::socket s(ioc);
  beast::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) break;
    s.close();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(ec) << ec.message();
  asio::write(s, asio::buffer(std::string("GET /getNextIndex.do?number=926 HTTP/1.1\r\nHost: x\r\n\r\n")));
  EXPECT_EQ(StatusLine(s), "HTTP/1.1 200 OK");
  EXPECT_EQ(activator.Line(), "pi-service: listening on http://" + address + "/ (socket from systemd)\n");
  EXPECT_EQ(activator.Stop(), 0);
}

}  // namespace
}  // namespace pl::service
