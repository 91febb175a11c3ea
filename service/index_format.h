// index_format.h: the index file of pi-service, as the build writes it and
// PiIndex maps it.
//
// What the file holds, for N digits, with T = the table depth (8 for a
// billion digits, fewer for small files) and K = T - 1:
//  - for every length L <= T, the first place of each of the 10^L strings;
//  - for every length L < T, the number of occurrences of each string, and
//    for L = T the number in one byte (255: "many", then counted from the
//    postings);
//  - the postings: every even position p (0-based) with p + K <= N, grouped
//    by the K digits that start there, ascending within each group, and the
//    start of each group.
// Places and positions are 32-bit numbers; a string of digits is the number
// it reads as (Value), so "0926" is entry 926 of the 4-digit table.
//
// The file starts with a header that ties it to the digits file (digit
// count, file size, where the digits start, checksum of the digits); where
// each section lies is a function of N alone, so a header is checked
// against the one N calls for, and a file that does not match is rebuilt.
//
//   const Header want = HeaderFor(digits_file, digits::Checksum64(digits, threads));
//   std::string why = Mismatch(existing_file.view(), want);  // "" when it serves
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "digits/digits_file.h"

namespace pl::service {

// Places are kept as 32-bit numbers in the index.
constexpr std::uint64_t kMaxDigits = 4'000'000'000ULL;

struct IndexShape {
  int table_depth;  // T: first-place tables for lengths 1..T
  int key_len;      // K = T - 1: digits per posting key
};

// The shape used for a file of n digits: T = floor(log10 n) - 1, kept within
// 2..8, so that a posting group holds about 50 positions whatever n.
IndexShape ShapeFor(std::uint64_t n);

// The fixed-size start of the index file. Every offset is from the file's
// start; sections are aligned to 64 bytes.
struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t table_depth;
  std::uint32_t key_len;
  std::uint32_t reserved;
  std::uint64_t digit_count;
  std::uint64_t digits_file_size;
  std::uint64_t digits_offset;
  std::uint64_t digits_checksum;
  std::uint64_t first_at[9];
  std::uint64_t count_at[9];  // [T] is the one-byte table
  std::uint64_t groups_at;    // 10^K + 1 group starts into the postings
  std::uint64_t postings_at;
  std::uint64_t posting_count;
  std::uint64_t total_size;
};

// The header of the index of `file`, whose digits have the 64-bit checksum
// `checksum` (digits::Checksum64).
Header HeaderFor(const digits::DigitsFile& file, std::uint64_t checksum);

// Why the index file whose bytes are `file` does not serve the digits that
// `want` describes ("the index has another format or size", "the digits
// file has changed since the index was built"); empty when it does.
std::string Mismatch(std::string_view file, const Header& want);

// 10^e.
inline std::uint64_t Pow10(int e) {
  std::uint64_t r = 1;
  while (e-- > 0) r *= 10;
  return r;
}

// The number that the `len` digits at `p` read as: the entry of that
// string in the tables, or its posting key.
inline std::uint32_t Value(const char* p, int len) {
  std::uint32_t v = 0;
  for (int i = 0; i < len; ++i) v = v * 10 + static_cast<std::uint32_t>(p[i] - '0');
  return v;
}

}  // namespace pl::service
