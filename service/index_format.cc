/*
 * Lays out and validates the index file. LayoutFor places every section from the digit count and
 * the shape alone, which lets Mismatch compare a stored header field by field with a freshly
 * computed one. HeaderFor adds the digits file's identity, and Seal checksums the header bytes
 * before header_sum. Each section's checksum has a numbered slot in the header; Sections lists the
 * sections with their slots, and Damage recomputes them from the mapped bytes.
 */
#include "service/index_format.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "digits/checksum.h"
#include "service/scratch_memory.h"

namespace pl::service {
namespace {

constexpr char kMagic[8] = {'P', 'I', 'D', 'X', 'I', 'D', 'X', '1'};
// 2: the checksums of the sections and of the header; the digits' checksum
// over the whole file. 3: the checkpoint counts.
constexpr std::uint32_t kVersion = 3;
// The header must fit in the 4096 bytes kept before the first section.
static_assert(sizeof(Header) <= kHeaderSize);

// The checksum slots of the header: the first-place tables by length, the
// count tables by length, the group starts, the postings, the checkpoint
// counts.
constexpr int kFirstSlot = 0, kCountSlot = 9, kGroupsSlot = 18, kPostingsSlot = 19, kCheckpointsSlot = 20;

// Where each section lies for n digits of shape s: a function of them
// alone, so that a header can be checked against it.
Header LayoutFor(std::uint64_t n, const IndexShape& s) {
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.table_depth = static_cast<std::uint32_t>(s.table_depth);
  h.key_len = static_cast<std::uint32_t>(s.key_len);
  h.digit_count = n;
  std::uint64_t at = kHeaderSize;
  // Returns where a section starts and moves at to the next multiple of 64 past it. For example,
  // with at at 4096 and 40 bytes, it returns 4096 and sets at to 4160.
  auto place = [&at](std::uint64_t bytes) {
    std::uint64_t here = at;
    at = (at + bytes + 63) / 64 * 64;
    return here;
  };
  for (int len = 1; len <= s.table_depth; ++len) h.first_at[len] = place(Pow10(len) * 4);
  for (int len = 1; len < s.table_depth; ++len) h.count_at[len] = place(Pow10(len) * 4);
  // The deepest count table uses one byte per string, so it takes 10^T bytes.
  h.count_at[s.table_depth] = place(Pow10(s.table_depth));
  h.groups_at = place((Pow10(s.key_len) + 1) * 4);
  // One posting for each even position p with p + K <= n, which gives (n - K) / 2 + 1 postings.
  // For example, n = 10 and K = 3 give 4 (0, 2, 4, 6); fewer than K digits give none.
  h.posting_count = n >= static_cast<std::uint64_t>(s.key_len) ? (n - s.key_len) / 2 + 1 : 0;
  h.postings_at = place(h.posting_count * 4);
  h.checkpoint_len = static_cast<std::uint32_t>(s.checkpoint_len);
  h.block_shift = static_cast<std::uint32_t>(s.block_shift);
  h.checkpoint_blocks = CheckpointCount(n, s.block_shift);
  // CheckpointRow for length C + 1 counts the entries of all lengths 1..C, which is the whole
  // section: C = 2 with 5 blocks gives (10 + 100) * 5 = 550 entries.
  h.checkpoints_at = place(CheckpointRow(s.checkpoint_len + 1, h.checkpoint_blocks) * 4);
  h.total_size = at;
  return h;
}

// Compares the fields that LayoutFor sets, except the magic; the digits identity and the checksums
// are left to Mismatch.
bool SameLayout(const Header& a, const Header& b) {
  return a.version == b.version && a.table_depth == b.table_depth && a.key_len == b.key_len &&
         a.digit_count == b.digit_count && std::memcmp(a.first_at, b.first_at, sizeof a.first_at) == 0 &&
         std::memcmp(a.count_at, b.count_at, sizeof a.count_at) == 0 && a.groups_at == b.groups_at &&
         a.postings_at == b.postings_at && a.posting_count == b.posting_count && a.total_size == b.total_size &&
         a.checkpoint_len == b.checkpoint_len && a.block_shift == b.block_shift &&
         a.checkpoint_blocks == b.checkpoint_blocks && a.checkpoints_at == b.checkpoints_at;
}

// Covers the bytes before header_sum, so the sum itself is not part of what it checks.
std::uint64_t HeaderChecksum(const Header& h) {
  return digits::Checksum64(std::string_view(reinterpret_cast<const char*>(&h), offsetof(Header, header_sum)), 1);
}

}  // namespace

// For a billion digits, log10 is 9, so T = 8, K = 7 and C = 4. For n = 5000, log10 is 3 and T is
// clamped to 2. The shift is 20 for a billion, because 2^19 * 1000 = 524,288,000 is too small and
// 2^20 * 1000 = 1,048,576,000 is enough.
IndexShape ShapeFor(std::uint64_t n) {
  int log10 = 0;
  for (std::uint64_t x = n; x >= 10; x /= 10) ++log10;
  const int t = std::clamp(log10 - 1, 2, 8);
  int shift = 6;
  while ((std::uint64_t{1} << shift) * 1000 < n) ++shift;
  return {t, t - 1, std::max(2, t - 4), shift};
}

// n = 0 still has one checkpoint. Otherwise there is one per started block: n = 100 with shift 6
// gives (99 >> 6) + 1 = 2.
std::uint64_t CheckpointCount(std::uint64_t n, int shift) {
  return n == 0 ? 1 : ((n - 1) >> shift) + 1;
}

Header HeaderFor(const digits::DigitsFile& file, std::uint64_t file_checksum, const IndexShape& shape) {
  Header h = LayoutFor(file.count(), shape);
  h.digits_file_size = file.file_size();
  h.digits_offset = file.offset();
  h.digits_checksum = file_checksum;
  return h;
}

// Run after the section checksums are set, since header_sum covers them.
void Seal(Header& h) { h.header_sum = HeaderChecksum(h); }

bool HasIndexMagic(std::string_view bytes) {
  return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

// Checks the magic, version and length first, then the header checksum, the digits identity, the
// layout and finally the size, so the message names the first failure. When the file is shorter
// than a header, got stays zeroed and the message reports another format.
std::string Mismatch(std::string_view file, const Header& want) {
  Header got{};
  if (file.size() >= sizeof got) std::memcpy(&got, file.data(), sizeof got);
  if (!HasIndexMagic(file) || got.version != want.version || file.size() < sizeof got)
    return "the index has another format";
  if (got.header_sum != HeaderChecksum(got)) return "the index header is damaged";
  if (got.digit_count != want.digit_count || got.digits_file_size != want.digits_file_size ||
      got.digits_offset != want.digits_offset || got.digits_checksum != want.digits_checksum) {
    return "the digits file has changed since the index was built";
  }
  if (!SameLayout(got, want)) return "the index has another format";
  if (file.size() < want.total_size) return "the index is cut short";
  if (file.size() > want.total_size) return "the index has bytes beyond its end";
  return "";
}

std::uint64_t& SectionSum(Header& h, int slot) {
  if (slot >= kCountSlot && slot < kGroupsSlot) return h.count_sum[slot - kCountSlot];
  if (slot == kGroupsSlot) return h.groups_sum;
  if (slot == kPostingsSlot) return h.postings_sum;
  if (slot == kCheckpointsSlot) return h.checkpoints_sum;
  return h.first_sum[slot - kFirstSlot];
}

std::uint64_t SectionSum(const Header& h, int slot) { return SectionSum(const_cast<Header&>(h), slot); }

std::vector<Section> Sections(const Header& h) {
  const int T = static_cast<int>(h.table_depth);
  std::vector<Section> s;
  for (int len = 1; len <= T; ++len)
    s.push_back({std::to_string(len) + "-digit first places", h.first_at[len], Pow10(len) * 4, kFirstSlot + len});
  for (int len = 1; len <= T; ++len)
    s.push_back({std::to_string(len) + "-digit counts", h.count_at[len], Pow10(len) * (len < T ? 4 : 1),
                 kCountSlot + len});
  s.push_back({"group starts", h.groups_at, (Pow10(static_cast<int>(h.key_len)) + 1) * 4, kGroupsSlot});
  s.push_back({"postings", h.postings_at, h.posting_count * 4, kPostingsSlot});
  s.push_back({"checkpoint counts", h.checkpoints_at,
               CheckpointRow(static_cast<int>(h.checkpoint_len) + 1, h.checkpoint_blocks) * 4, kCheckpointsSlot});
  return s;
}

// Takes the offsets and sizes from the header, so it expects a file that Mismatch accepted; it
// stops at the first section whose checksum differs.
std::string Damage(std::string_view file, int threads) {
  Header h{};
  std::memcpy(&h, file.data(), sizeof h);
  for (const Section& s : Sections(h)) {
    const std::string_view bytes = file.substr(static_cast<std::size_t>(s.at), static_cast<std::size_t>(s.size));
    if (ChecksumReleasing(bytes, threads) != SectionSum(h, s.slot))
      return "the index is damaged: the checksum of its " + s.name + " does not match";
  }
  return "";
}

}  // namespace pl::service
