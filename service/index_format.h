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
//    start of each group;
//  - the checkpoint counts: for every string of 1..C digits (C = the
//    checkpoint length, 4 for a billion digits), the number of its
//    occurrences that start before each multiple of the block size B
//    (2^20 digits for a billion, about N / 1000 for any N), so that the
//    occurrences before any place are a table read and a scan of at most
//    B / 2 digits (PiIndex::Before).
// Places and positions are 32-bit numbers; a string of digits is the number
// it reads as (Value), so "0926" is entry 926 of the 4-digit table.
//
// The file starts with a header that ties it to the digits file (digit
// count, file size, where the digits start, Checksum64 of the digits file)
// and holds a Checksum64 of every section and of itself. Where each section
// lies is a function of N and the shape (ShapeFor(N) but where a test asks
// for other checkpoints), so a header is checked against the one they call
// for; a file that does not match, or whose sections do not match their
// checksums, is rebuilt.
//
//   const Header want = HeaderFor(digits_file, file_checksum, ShapeFor(digits_file.count()));
//   std::string why = Mismatch(existing.view(), want);          // "" when it serves
//   if (why.empty()) why = Damage(existing.view(), threads);   // "" when intact
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "digits/digits_file.h"

namespace pl::service {

// Places are kept as 32-bit numbers in the index.
constexpr std::uint64_t kMaxDigits = 4'000'000'000ULL;

struct IndexShape {
  int table_depth;     // T: first-place tables for lengths 1..T
  int key_len;         // K = T - 1: digits per posting key
  int checkpoint_len;  // C: checkpoint counts for lengths 1..C
  int block_shift;     // B = 2^block_shift digits from one checkpoint to the next
};

// The most that the checkpoint length and the block shift may be.
inline constexpr int kMaxCheckpointLen = 8;
inline constexpr int kMinBlockShift = 3, kMaxBlockShift = 31;

// The shape used for a file of n digits: T = floor(log10 n) - 1, kept within
// 2..8, so that a posting group holds about 50 positions whatever n.
// C = K - 3, at least 2: the strings so short that the posting groups which
// hold them, 2 x 10^(K-L), would be more than 200 to search (a string of
// C + 1 to K digits is counted in its groups). B is the least power of two
// of at least N / 1000 digits and 64: about a thousand checkpoints whatever
// N, 2^20 digits for a billion.
IndexShape ShapeFor(std::uint64_t n);

// The number of checkpoints of n digits with blocks of 2^shift: one at each
// multiple of the block size below n (at least one, at 0).
std::uint64_t CheckpointCount(std::uint64_t n, int shift);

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
  std::uint64_t digits_checksum;  // Checksum64 of the digits file's bytes, all of them
  std::uint64_t first_at[9];
  std::uint64_t count_at[9];  // [T] is the one-byte table
  std::uint64_t groups_at;    // 10^K + 1 group starts into the postings
  std::uint64_t postings_at;
  std::uint64_t posting_count;
  std::uint64_t total_size;
  std::uint64_t first_sum[9];  // Checksum64 of each section
  std::uint64_t count_sum[9];
  std::uint64_t groups_sum;
  std::uint64_t postings_sum;
  std::uint32_t checkpoint_len;     // C
  std::uint32_t block_shift;        // B = 2^block_shift
  std::uint64_t checkpoint_blocks;  // checkpoints per string: at 0, B, 2B, ... below N
  std::uint64_t checkpoints_at;     // [length 1..C][string][checkpoint], uint32
  std::uint64_t checkpoints_sum;
  std::uint64_t header_sum;  // Checksum64 of the header's bytes before this field
};

// Where the header ends and the first section starts.
constexpr std::uint64_t kHeaderSize = 4096;

// The header of the index of `file`, whose bytes have the Checksum64
// `file_checksum`, in the shape `shape` (ShapeFor the file's count, or one
// with other checkpoints); the sections' checksums are left 0.
Header HeaderFor(const digits::DigitsFile& file, std::uint64_t file_checksum, const IndexShape& shape);

// Where the checkpoint counts of the strings of `len` digits begin, in
// entries from the start of the section: the strings of each shorter
// length come first, `blocks` entries a string.
inline std::uint64_t CheckpointRow(int len, std::uint64_t blocks) {
  std::uint64_t strings = 0;
  for (std::uint64_t l = 1, p = 10; l < static_cast<std::uint64_t>(len); ++l, p *= 10) strings += p;
  return strings * blocks;
}

// Sets header_sum from the rest of the header.
void Seal(Header& h);

// True when `bytes` begin as every index file does (the magic), whatever
// its version: a file without it is not this program's to replace.
bool HasIndexMagic(std::string_view bytes);

// Why the index file whose bytes are `file` does not serve the digits that
// `want` describes ("the index has another format", "the index header is
// damaged", "the digits file has changed since the index was built", "the
// index is cut short"); empty when it does. The sections are not read.
std::string Mismatch(std::string_view file, const Header& want);

// One section of the file: its name in messages, where it lies, and which
// of the header's checksums is its own (SectionSum).
struct Section {
  std::string name;
  std::uint64_t at;
  std::uint64_t size;
  int slot;
};

// The header's checksum of the section in `slot`.
std::uint64_t& SectionSum(Header& h, int slot);
std::uint64_t SectionSum(const Header& h, int slot);

// The sections of an index with header `h`, in file order.
std::vector<Section> Sections(const Header& h);

// Why the sections of `file`, whose header matched (Mismatch), do not match
// their checksums ("the index is damaged: the checksum of the 5-digit first
// places does not match"); empty when every one does. Reads the whole file
// a window at a time on `threads` threads, giving its pages back.
std::string Damage(std::string_view file, int threads);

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
