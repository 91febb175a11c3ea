// Fuzzes the whole request path of pi-service: raw bytes from a client, as
// a connection reads them (Boost.Beast's parser with the server's limits),
// through the routes, the pages and the JSON API, to the bytes sent back
// (AnswerBytes of http_server.h), over a small index.
//
// Checks, beside the sanitizers:
// - the answers do not depend on how the bytes arrive: all at once and in
//   pieces of pseudo-random sizes (chosen from the input) give the same
//   bytes, but for the times the pages show, and both close or both wait
//   (but for when a malformed request is refused, see SameAnswers);
// - the bytes sent are whole HTTP answers one after the other, each with a
//   status the service gives and a body of its Content-Length (unless the
//   input may hold a HEAD request, whose answers carry no body);
// - when the connection is closed, the last answer says so.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/fuzz/fuzz_support.h"
#include "service/digits_origin.h"
#include "service/http_server.h"
#include "service/pi_index.h"

namespace {

using pl::fuzz::Mismatch;
using pl::fuzz::Shown;

// 100,000 digits (table depth 4): the first 40 of pi, so that the tests'
// requests ("926" at 5) find what they found there, then pseudo-random ones.
struct Served {
  Served() {
    const std::string path = dir.File("digits.txt");
    const std::string digits = "1415926535897932384626433832795028841971" + pl::fuzz::RandomDigits(99960, 17);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(digits.data(), 1, digits.size(), f) != digits.size() || std::fclose(f) != 0) {
      Mismatch("cannot write " + path);
    }
    pl::service::IndexOptions options;
    options.threads = 1;
    std::string error;
    index = pl::service::PiIndex::Open(path, pl::service::PiIndex::DefaultPath(path), options, error);
    if (!index) Mismatch("cannot open the index: " + error);
  }

  pl::fuzz::TempDir dir;
  std::optional<pl::service::PiIndex> index;
};

Served& Small() {
  static Served served;
  return served;
}

// The answers with the times the pages show ("0.000012": digits, a point
// and six digits) blotted out; nothing else in them varies.
std::string Untimed(std::string_view bytes) {
  std::string out(bytes);
  for (std::size_t i = 0; i + 7 <= out.size(); ++i) {
    if (out[i] != '.' || i == 0 || out[i - 1] < '0' || out[i - 1] > '9') continue;
    std::size_t j = i + 1;
    while (j < out.size() && out[j] >= '0' && out[j] <= '9') ++j;
    if (j - i - 1 != 6) continue;
    for (std::size_t k = i + 1; k < j; ++k) out[k] = '#';
  }
  return out;
}

// The error answers that close a connection, byte for byte: 400, 414, 431.
struct ErrorAnswer {
  int status;
  std::string bytes;
};
const std::vector<ErrorAnswer>& ErrorAnswers() {
  static const std::vector<ErrorAnswer> answers = [] {
    const pl::service::DigitsOrigin origin;
    const auto sent = [&](const std::string& request) {
      return pl::service::AnswerBytes(*Small().index, origin, request).sent;
    };
    return std::vector<ErrorAnswer>{
        {400, sent("GARBAGE\r\n\r\n")},
        {414, sent("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n")},
        {431, sent("GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n")},
    };
  }();
  return answers;
}

// An exchange as the answers before its last error answer, and that
// error's status (0: none; -1: still open).
std::pair<std::string, int> WithoutError(const pl::service::Exchanged& e) {
  std::string sent = Untimed(e.sent);
  if (!e.closed) return {sent, -1};
  for (const ErrorAnswer& error : ErrorAnswers()) {
    if (sent.size() >= error.bytes.size() &&
        sent.compare(sent.size() - error.bytes.size(), error.bytes.size(), error.bytes) == 0) {
      sent.resize(sent.size() - error.bytes.size());
      return {sent, error.status};
    }
  }
  return {sent, 0};
}

// Whether two ways of receiving the same bytes were answered alike. Two
// differences are the parser's, in what it sees first of a request that is
// malformed (400):
// - a malformed request line is refused as soon as it is whole in one
//   read, but when it came in pieces the parser waits for the end of the
//   headers before it looks at it again, so a client that never ends its
//   headers waits for the idle time-out instead of the 400;
// - a malformed request that is also over the header limit gets 400 when
//   the fault stands in the first read, else 431 (or 414) when the limit is
//   reached before the parser looks.
// Anything else must be the same, the answers before the last one byte for
// byte but for the times.
bool SameAnswers(const pl::service::Exchanged& a, const pl::service::Exchanged& b) {
  const auto [x, x_end_] = WithoutError(a);
  const auto [y, y_end_] = WithoutError(b);
  const int x_end = x_end_;  // (a lambda cannot capture a structured binding in C++20)
  const int y_end = y_end_;
  if (x_end == y_end) return x == y;
  if (x != y) return false;
  const auto pair = [&](int p, int q) { return (x_end == p && y_end == q) || (x_end == q && y_end == p); };
  return pair(400, -1) || pair(400, 431) || pair(400, 414);
}

bool IsKnownStatus(int status) {
  switch (status) {
    case 200:
    case 204:
    case 400:
    case 404:
    case 405:
    case 413:
    case 414:
    case 431:
      return true;
    default:
      return false;
  }
}

// Walks the answers in `sent`: each a status line with a status the service
// gives, header lines, and (with `bodies`) a body of its Content-Length.
// Returns whether the last one says "Connection: close" (true when that
// cannot be told).
bool CheckAnswers(std::string_view sent, bool bodies, std::string_view input) {
  bool last_closes = false;
  while (!sent.empty()) {
    const std::size_t end = sent.find("\r\n\r\n");
    if (end == std::string_view::npos) Mismatch("an answer without the end of its headers: " + Shown(sent));
    const std::string_view head = sent.substr(0, end + 2);
    if (head.size() < 13 || (head.substr(0, 9) != "HTTP/1.1 " && head.substr(0, 9) != "HTTP/1.0 ")) {
      Mismatch("not a status line: " + Shown(head) + " for " + Shown(input));
    }
    const int status = (head[9] - '0') * 100 + (head[10] - '0') * 10 + (head[11] - '0');
    if (!IsKnownStatus(status)) Mismatch("status " + std::to_string(status) + " for " + Shown(input));
    last_closes = head.find("\r\nConnection: close\r\n") != std::string_view::npos;
    std::size_t length = 0;
    const std::size_t at = head.find("\r\nContent-Length: ");
    if (at != std::string_view::npos) {
      for (std::size_t i = at + 18; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) {
        length = length * 10 + static_cast<std::size_t>(head[i] - '0');
      }
    } else if (status != 204) {
      Mismatch("an answer without Content-Length: " + Shown(head));
    }
    sent.remove_prefix(end + 4);
    // Without the bodies' lengths the next answer cannot be found: the
    // first one is all that is checked.
    if (!bodies) return true;
    if (sent.size() < length) Mismatch("a body shorter than its Content-Length for " + Shown(input));
    sent.remove_prefix(length);
  }
  return last_closes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Small();
  ErrorAnswers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  const Served& served = Small();
  const pl::service::DigitsOrigin origin;

  const pl::service::Exchanged whole = pl::service::AnswerBytes(*served.index, origin, received);

  // Pieces of 1 to 64 bytes mostly, now and then up to 4 KiB, from a seed
  // that the input itself gives (its hash), so that a saved input replays.
  std::uint64_t hash = 1469598103934665603ULL;
  for (const char c : received) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  pl::fuzz::Random random(hash);
  std::vector<std::size_t> pieces;
  for (std::size_t covered = 0; covered < size;) {
    const std::size_t piece = random.Below(8) == 0 ? 1 + random.Below(4096) : 1 + random.Below(64);
    pieces.push_back(piece);
    covered += piece;
  }
  const pl::service::Exchanged split = pl::service::AnswerBytes(*served.index, origin, received, pieces);

  if (!SameAnswers(whole, split)) {
    Mismatch("the answers depend on how the request arrives:\n  at once:   " + Shown(whole.sent) +
             (whole.closed ? " (closed)" : " (open)") + "\n  in pieces: " + Shown(split.sent) +
             (split.closed ? " (closed)" : " (open)") + "\n  request:   " + Shown(received));
  }
  const bool bodies = received.find("HEAD") == std::string_view::npos;
  const bool last_closes = CheckAnswers(whole.sent, bodies, received);
  if (whole.closed && !last_closes) {
    // An HTTP/1.0 request without keep-alive closes with no header to say
    // so; every other close is announced.
    const bool http10 = received.find("HTTP/1.0") != std::string_view::npos;
    if (!http10) Mismatch("closed without \"Connection: close\": " + Shown(received));
  }
  return 0;
}
