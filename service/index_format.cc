#include "service/index_format.h"

#include <algorithm>
#include <cstring>

namespace pl::service {
namespace {

constexpr char kMagic[8] = {'P', 'I', 'D', 'X', 'I', 'D', 'X', '1'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint64_t kHeaderSize = 4096;
static_assert(sizeof(Header) <= kHeaderSize);

// Where each section lies for n digits: a function of n alone, so that a
// header can be checked against it.
Header LayoutFor(std::uint64_t n) {
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  IndexShape s = ShapeFor(n);
  h.table_depth = static_cast<std::uint32_t>(s.table_depth);
  h.key_len = static_cast<std::uint32_t>(s.key_len);
  h.digit_count = n;
  std::uint64_t at = kHeaderSize;
  auto place = [&at](std::uint64_t bytes) {
    std::uint64_t here = at;
    at = (at + bytes + 63) / 64 * 64;
    return here;
  };
  for (int len = 1; len <= s.table_depth; ++len) h.first_at[len] = place(Pow10(len) * 4);
  for (int len = 1; len < s.table_depth; ++len) h.count_at[len] = place(Pow10(len) * 4);
  h.count_at[s.table_depth] = place(Pow10(s.table_depth));
  h.groups_at = place((Pow10(s.key_len) + 1) * 4);
  h.posting_count = n >= static_cast<std::uint64_t>(s.key_len) ? (n - s.key_len) / 2 + 1 : 0;
  h.postings_at = place(h.posting_count * 4);
  h.total_size = at;
  return h;
}

bool SameLayout(const Header& a, const Header& b) {
  return a.version == b.version && a.table_depth == b.table_depth && a.key_len == b.key_len &&
         a.digit_count == b.digit_count && std::memcmp(a.first_at, b.first_at, sizeof a.first_at) == 0 &&
         std::memcmp(a.count_at, b.count_at, sizeof a.count_at) == 0 && a.groups_at == b.groups_at &&
         a.postings_at == b.postings_at && a.posting_count == b.posting_count && a.total_size == b.total_size;
}

}  // namespace

IndexShape ShapeFor(std::uint64_t n) {
  int log10 = 0;
  for (std::uint64_t x = n; x >= 10; x /= 10) ++log10;
  int t = std::clamp(log10 - 1, 2, 8);
  return {t, t - 1};
}

Header HeaderFor(const digits::DigitsFile& file, std::uint64_t checksum) {
  Header h = LayoutFor(file.count());
  h.digits_file_size = file.file_size();
  h.digits_offset = file.offset();
  h.digits_checksum = checksum;
  return h;
}

std::string Mismatch(std::string_view file, const Header& want) {
  Header got{};
  if (file.size() >= sizeof got) std::memcpy(&got, file.data(), sizeof got);
  if (std::memcmp(got.magic, kMagic, sizeof kMagic) != 0 || !SameLayout(got, want) ||
      file.size() != want.total_size) {
    return "the index has another format or size";
  }
  if (got.digits_file_size != want.digits_file_size || got.digits_offset != want.digits_offset ||
      got.digits_checksum != want.digits_checksum) {
    return "the digits file has changed since the index was built";
  }
  return "";
}

}  // namespace pl::service
