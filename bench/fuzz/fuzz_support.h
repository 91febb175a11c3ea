// What the fuzzers share: reading an input as a series of small choices, a
// pseudo-random digit source, a private temporary folder, and the stop on a
// mismatch (a failed check aborts, so that libFuzzer keeps the input, and a
// replay of the seeds fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/tests/temp_dir.h"

// The checks' own work (the plain scans that the answers are compared
// with) is no part of what is fuzzed: with clang it is left out of the
// coverage that guides libFuzzer and of the sanitizers' checks, and it calls
// no memcmp, whose every call libFuzzer would otherwise trace.
#if defined(__clang__)
#define PI_FUZZ_PLAIN __attribute__((no_sanitize("address", "undefined", "coverage")))
#else
#define PI_FUZZ_PLAIN
#endif

namespace pl::fuzz {

// The first place at or after `from` where the m bytes of `q` (m > 0)
// stand in the n bytes of `d`, or n: a plain scan, byte by byte. (Plain
// pointers: a function of the standard library would not be inlined into
// one with other sanitizer attributes, and would be traced after all.)
PI_FUZZ_PLAIN inline std::size_t PlainFind(const char* d, std::size_t n, const char* q, std::size_t m,
                                           std::size_t from) {
  for (std::size_t s = from; m <= n && s <= n - m; ++s) {
    std::size_t i = 0;
    while (i < m && d[s + i] == q[i]) ++i;
    if (i == m) return s;
  }
  return n;
}

inline std::size_t PlainFind(std::string_view d, std::string_view q, std::size_t from) {
  if (q.empty()) return std::string_view::npos;
  const std::size_t at = PlainFind(d.data(), d.size(), q.data(), q.size(), from);
  return at == d.size() ? std::string_view::npos : at;
}

PI_FUZZ_PLAIN inline bool PlainEqual(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

inline bool PlainEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && PlainEqual(a.data(), b.data(), a.size());
}

// The input read front to back; past its end every read gives 0 (an empty
// string), so that any input, however short, is a valid one.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {}
  bool empty() const { return bytes_.empty(); }
  std::uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }
  // A little-endian number of `bytes` bytes.
  std::uint64_t Number(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(Byte()) << (8 * i);
    return v;
  }
  // Up to n bytes.
  std::string_view Take(std::size_t n) {
    const std::string_view part = bytes_.substr(0, n);
    bytes_.remove_prefix(part.size());
    return part;
  }
  std::string_view Rest() { return Take(bytes_.size()); }

 private:
  std::string_view bytes_;
};

// splitmix64: a fixed, fast pseudo-random sequence.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  PI_FUZZ_PLAIN std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number from 0 to n - 1 (n > 0).
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }

 private:
  std::uint64_t state_;
};

// n digits of a fixed pseudo-random sequence: the statistics of the digits
// of pi, which is all the index and the pages care about.
PI_FUZZ_PLAIN inline void RandomDigits(char* out, std::size_t n, std::uint64_t seed) {
  Random random(seed);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('0' + random.Next() % 10);
}

inline std::string RandomDigits(std::size_t n, std::uint64_t seed) {
  std::string digits(n, '0');
  RandomDigits(digits.data(), n, seed);
  return digits;
}

// The fuzzers' files (digits, indexes) go to a folder of their own under
// TMPDIR; run.sh points TMPDIR at a folder it empties before each fuzzer.
using service::test::TempDir;

// A failed check: says what differs and aborts.
[[noreturn]] inline void Mismatch(const std::string& what) {
  std::fprintf(stderr, "MISMATCH: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// A text cut for a message: its first 200 bytes, other bytes than printable
// ASCII as \xNN.
inline std::string Shown(std::string_view bytes) {
  std::string out;
  for (const char c : bytes.substr(0, 200)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && u != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  if (bytes.size() > 200) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace pl::fuzz
