// Fuzzes pi-service's index against a plain scan of the digits: a digits
// file made from the input (its size, a repeating motif and how much noise
// breaks it up, its form), the index built from it by PiIndex::Open, then a
// series of queries, each compared with a plain scan of the same digits;
// any difference aborts with the query.
//
// The input, read front to back (missing bytes read as 0):
//   flags    bit 0: the file begins "3."; bit 1: white space after the
//            digits; bits 2-3: threads that build the index (1 to 3);
//            bits 4-5: the size: up to 300, 5,000 or 120,000 digits made
//            from what follows, or a fixed file of 1,000,000 pseudo-random
//            digits (table depth 5) that takes nothing from the input
//   3 bytes  the digit count (modulo the size), then a motif length (1 to
//            64), the motif (its bytes modulo 10), the noise (0: the motif
//            repeats exactly; 255: nearly random digits) and its seed
//   then queries until the input ends (at most 48, 12 over the million
//            digits), each an operation byte:
//            bits 0-1 FindFirst, FindFirst after a place (also walking up
//            to 20 occurrences on), Count, DigitsAt; bits 2-3 where the
//            string comes from: literal digits (a length, the digits), a
//            piece of the file (3 bytes place, 2 bytes length, a byte that
//            allows up to 1000 digits when it is 0 modulo 4, else up to 24,
//            the seed of the digits past the file's end), the same with one
//            digit changed (its index and by how much), a long pseudo-random
//            string (2 bytes seed, 2 bytes length); then, after a place,
//            how it is chosen and its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "bench/fuzz/fuzz_support.h"
#include "service/pages.h"
#include "service/pi_index.h"

namespace {

using pl::fuzz::Input;
using pl::fuzz::Mismatch;
using pl::fuzz::Random;
using pl::service::PiIndex;

// An index over a digits file of its own folder.
struct Indexed {
  pl::fuzz::TempDir dir;
  std::string file;    // the file's bytes
  std::string digits;  // the digits in it
  int threads = 0;
  std::optional<PiIndex> index;

  // Writes `file` (dropping the index of the one before, whose map the new
  // contents would change under it) and opens its index, built by
  // `threads` threads.
  void Open(const std::string& bytes, std::string_view ds, int t) {
    if (index && t == threads && pl::fuzz::PlainEqual(bytes, file)) return;
    index.reset();
    file = bytes;
    digits.assign(ds);
    threads = t;
    const std::string path = dir.File("digits.txt");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
      Mismatch("cannot write " + path);
    }
    pl::service::IndexOptions options;
    options.threads = threads;
    std::string error;
    index = PiIndex::Open(path, PiIndex::DefaultPath(path), options, error);
    if (!index) Mismatch("no index for a file of " + std::to_string(digits.size()) + " digits: " + error);
    if (index->size() != digits.size() || !pl::fuzz::PlainEqual(index->digits(), digits)) {
      Mismatch("the index serves other digits than the file's " + std::to_string(digits.size()));
    }
  }
};

Indexed& Made() {
  static Indexed made;
  return made;
}

Indexed& FixedMillion() {
  static Indexed fixed;
  if (!fixed.index) {
    const std::string digits = pl::fuzz::RandomDigits(1000000, 31);
    fixed.Open(digits, digits, 2);
  }
  return fixed;
}

// n digits: the motif over and over, each digit replaced by a pseudo-random
// one with a chance of noise in 256.
PI_FUZZ_PLAIN void MakeDigits(char* out, std::size_t n, const char* motif, std::size_t m, unsigned noise,
                              std::uint64_t seed) {
  Random random(seed);
  for (std::size_t i = 0, j = 0; i < n; ++i, j = j + 1 == m ? 0 : j + 1) {
    out[i] = noise != 0 && random.Next() % 256 < noise ? static_cast<char>('0' + random.Next() % 10) : motif[j];
  }
}

std::uint64_t NaiveFind(std::string_view d, std::string_view q, std::uint64_t after) {
  if (after >= d.size()) return 0;
  const std::size_t s = pl::fuzz::PlainFind(d, q, static_cast<std::size_t>(after));
  return s == std::string_view::npos ? 0 : s + 1;
}

std::uint64_t NaiveCount(std::string_view d, std::string_view q) {
  std::uint64_t n = 0;
  for (std::size_t s = pl::fuzz::PlainFind(d, q, 0); s != std::string_view::npos; s = pl::fuzz::PlainFind(d, q, s + 1)) {
    ++n;
  }
  return n;
}

std::string_view NaiveDigitsAt(std::string_view d, std::uint64_t place, std::uint64_t count) {
  if (place < 1 || place > d.size()) return {};
  return d.substr(static_cast<std::size_t>(place - 1), static_cast<std::size_t>(std::min<std::uint64_t>(count, d.size())));
}

std::string Query(std::string_view q) {
  return q.size() <= 60 ? std::string(q) : std::string(q.substr(0, 30)) + "...(" + std::to_string(q.size()) + " digits)";
}

// The digit string of one query, from the source that `source` names.
std::string MakeQuery(Input& in, int source, std::string_view d) {
  std::string q;
  switch (source) {
    case 0: {  // literal digits
      const std::string_view bytes = in.Take(1 + in.Byte() % 24);
      for (const char c : bytes) q += static_cast<char>('0' + static_cast<unsigned char>(c) % 10);
      break;
    }
    case 1:    // a piece of the file, running on past its end when it is long
    case 2: {  // the same with one digit changed
      const std::size_t at = static_cast<std::size_t>(in.Number(3) % d.size());
      const std::uint64_t length = in.Number(2);
      const bool wide = in.Byte() % 4 == 0;  // up to 1000 digits, else up to 24
      const std::size_t len = 1 + static_cast<std::size_t>(length % (wide ? 1000 : 24));
      q.assign(d.substr(at, len));
      Random tail(in.Byte());
      while (q.size() < len) q += static_cast<char>('0' + tail.Below(10));
      if (source == 2) {
        const std::size_t i = in.Byte() % q.size();
        q[i] = static_cast<char>('0' + (q[i] - '0' + 1 + in.Byte() % 9) % 10);
      }
      break;
    }
    default: {  // a long pseudo-random string
      Random random(in.Number(2));
      q.resize(1 + static_cast<std::size_t>(in.Number(2) % pl::service::kMaxQueryDigits));
      for (char& c : q) c = static_cast<char>('0' + random.Below(10));
      break;
    }
  }
  if (q.empty()) q.push_back('0');
  if (q.size() > pl::service::kMaxQueryDigits) q.resize(pl::service::kMaxQueryDigits);
  return q;
}

void CheckFind(const PiIndex& index, std::string_view d, const std::string& q, std::uint64_t after) {
  const std::uint64_t got = index.FindFirst(q, after);
  const std::uint64_t want = NaiveFind(d, q, after);
  if (got != want) {
    Mismatch("FindFirst(\"" + Query(q) + "\", " + std::to_string(after) + ") over " + std::to_string(d.size()) +
             " digits: " + std::to_string(got) + ", the scan finds " + std::to_string(want));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t flags = in.Byte();
  const int threads = 1 + ((flags >> 2) & 3) % 3;
  Indexed* indexed = nullptr;
  if (((flags >> 4) & 3) == 3) {
    indexed = &FixedMillion();
  } else {
    static constexpr std::uint64_t kCaps[] = {300, 5000, 120000};
    const std::uint64_t n = 1 + in.Number(3) % kCaps[(flags >> 4) & 3];
    std::string motif(1 + in.Byte() % 64, '0');
    for (char& c : motif) c = static_cast<char>('0' + in.Byte() % 10);
    const unsigned noise = in.Byte();
    std::string digits(static_cast<std::size_t>(n), '0');
    MakeDigits(digits.data(), digits.size(), motif.data(), motif.size(), noise, in.Byte());
    std::string file = (flags & 1) ? "3." + digits : digits;
    if (flags & 2) file += " \t\r\n";
    indexed = &Made();
    indexed->Open(file, digits, threads);
  }
  const PiIndex& index = *indexed->index;
  const std::string_view d = indexed->digits;
  const std::uint64_t n = d.size();

  // A plain scan of the million digits costs a millisecond: fewer queries
  // there.
  const int most = n > 200000 ? 12 : 48;
  for (int queries = 0; queries < most && !in.empty(); ++queries) {
    const std::uint8_t op = in.Byte();
    const int kind = op & 3;
    if (kind == 3) {
      const int sel = (op >> 2) & 3;
      const std::uint64_t place = sel == 1 ? in.Number(8) : in.Number(3) % (n + 3);
      const std::uint64_t count = sel == 2 ? in.Number(8) : in.Number(2);
      const std::string_view got = index.DigitsAt(place, count);
      const std::string_view want = NaiveDigitsAt(d, place, count);
      if (!pl::fuzz::PlainEqual(got, want)) {
        Mismatch("DigitsAt(" + std::to_string(place) + ", " + std::to_string(count) + ") over " +
                 std::to_string(n) + " digits: \"" + Query(got) + "\", not \"" + Query(want) + "\"");
      }
      continue;
    }
    const std::string q = MakeQuery(in, (op >> 2) & 3, d);
    if (kind == 0) {
      CheckFind(index, d, q, 0);
    } else if (kind == 2) {
      const std::uint64_t got = index.Count(q);
      const std::uint64_t want = NaiveCount(d, q);
      if (got != want) {
        Mismatch("Count(\"" + Query(q) + "\") over " + std::to_string(n) + " digits: " + std::to_string(got) +
                 ", the scan counts " + std::to_string(want));
      }
    } else {
      std::uint64_t after = 0;
      switch (in.Byte() & 3) {
        case 0:
          after = in.Number(3) % (n + 2);
          break;
        case 1: {  // each occurrence on from the first, as "find next" walks
          after = NaiveFind(d, q, 0);
          for (int step = 0; step < 20 && after != 0; ++step) {
            CheckFind(index, d, q, after);
            after = NaiveFind(d, q, after);
          }
          break;
        }
        case 2:
          after = n > 4 ? n - in.Byte() % 5 : n;
          break;
        default:
          after = in.Number(8);
          break;
      }
      CheckFind(index, d, q, after);
    }
  }
  return 0;
}
