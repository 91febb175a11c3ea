#include "service/pi_index.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#include "digits/checksum.h"
#include "service/digit_scan.h"
#include "service/index_file.h"
#include "service/lost_pages.h"
#include "service/scratch_memory.h"

namespace pl::service {
namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// The starts [from, to) of a string of `len` digits: the digits they cover.
// (Starts whose digits run past the end are cut off with them.)
std::string_view Starts(std::string_view d, std::uint64_t from, std::uint64_t to, std::uint64_t len) {
  return d.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from + len - 1));
}

}  // namespace

namespace {

// Why the digits of `file`, whose bytes have the Checksum64 `checksum`, are
// not those that their manifest describes; empty when they are, or when
// there is no manifest (then a note says so).
std::string ManifestProblem(const digits::DigitsFile& file, std::uint64_t checksum,
                            std::vector<std::string>& notes) {
  const std::filesystem::path manifest_path = digits::ManifestPath(file.path());
  std::error_code ec;
  if (!std::filesystem::exists(manifest_path, ec)) {
    notes.push_back(file.path() + " has no manifest (" + manifest_path.string() +
                    ") to check it against; it is served as it is");
    return "";
  }
  std::string error;
  const auto manifest = digits::ReadManifest(manifest_path, error);
  if (!manifest) return error + "; the digits cannot be checked against it";
  const std::string described = ", not the digits that its manifest " + manifest_path.string() + " describes";
  if (manifest->digits != file.count()) {
    return file.path() + " holds " + std::to_string(file.count()) + " digits; its manifest " +
           manifest_path.string() + " says " + std::to_string(manifest->digits);
  }
  if (!manifest->checksum64.empty()) {
    if (manifest->checksum64 != digits::Checksum64Hex(checksum))
      return file.path() + " holds other digits (checksum " + digits::Checksum64Hex(checksum) + ")" + described;
    return "";
  }
  // A manifest of an older pi-digits records the SHA-256 alone. The same
  // open file is read, whatever lies at the path by now.
  const auto sha256 = digits::Sha256File("/proc/self/fd/" + std::to_string(file.mapping().fd()));
  if (!sha256) return "cannot read " + file.path() + " to check it against its manifest";
  if (*sha256 != manifest->sha256) return file.path() + " holds other digits (SHA-256 " + *sha256 + ")" + described;
  return "";
}

}  // namespace

std::optional<PiIndex> PiIndex::Open(const std::string& digits_path, const std::string& index_path,
                                     const IndexOptions& options, std::string& error, OpenFailure* failure) {
  OpenFailure ignored;
  OpenFailure& why = failure ? *failure : ignored;
  why = OpenFailure::kFiles;
  auto file = digits::DigitsFile::Open(digits_path, error);
  if (!file) return std::nullopt;
  if (file->count() > kMaxDigits) {
    error = digits_path + " holds " + std::to_string(file->count()) + " digits; at most " +
            std::to_string(kMaxDigits) + " are served";
    return std::nullopt;
  }
  if (std::string problem = IndexPathProblem(index_path, *file); !problem.empty()) {
    error = problem;
    why = OpenFailure::kRefused;
    return std::nullopt;
  }
  PiIndex index;
  index.digits_file_ = std::move(*file);
  index.digits_ = index.digits_file_.digits();
  index.n_ = index.digits_.size();
  // Every read of the files here goes through their maps: one cut short
  // meanwhile (rewritten in place while the service looks at it) fails the
  // open instead of ending the process.
  const std::string_view digits_map = index.digits_file_.mapping().view();
  const ScopedGuard digits_guard(digits_map.data(), digits_map.size());
  const auto cut_short = [&] {
    if (!digits_guard.lost()) return false;
    error = digits_path + " was cut short while it was read";
    why = OpenFailure::kFiles;
    return true;
  };
  const std::uint64_t checksum = ChecksumReleasing(digits_map, options.threads);
  if (cut_short()) return std::nullopt;
  if (std::string problem = ManifestProblem(index.digits_file_, checksum, index.notes_); !problem.empty()) {
    error = problem;
    return std::nullopt;
  }
  const Header want = HeaderFor(index.digits_file_, checksum, ShapeOf(index.n_, options));

  std::string reason = options.force_rebuild ? "a rebuild was asked for" : index.Usable(index_path, want, options.threads);
  if (cut_short()) return std::nullopt;
  if (reason.empty()) return index;
  if (!options.build) {
    error = "the index " + index_path + " cannot be used (" + reason + "); build it with pi-service --build-index";
    return std::nullopt;
  }
  // The bound is checked before anything is written or locked.
  const std::uint64_t bound = options.memory_bound ? options.memory_bound : DefaultBuildMemory(PhysicalMemory());
  if (!PlanBuild(index.n_, options.threads, bound, options.range_positions, error, ShapeOf(index.n_, options))) {
    why = OpenFailure::kRefused;
    return std::nullopt;
  }
  why = OpenFailure::kBuild;
  auto lock = BuildLock::Take(index_path, options.progress, error);
  if (!lock) return std::nullopt;
  if (lock->waited()) {
    // Another builder has just finished: its index serves, unless it failed.
    if (index.Usable(index_path, want, options.threads).empty()) {
      index.notes_.push_back("the index " + index_path + " was built meanwhile by another process");
      return index;
    }
  }
  if (std::string problem = IndexPathProblem(index_path, index.digits_file_); !problem.empty()) {
    error = problem;
    why = OpenFailure::kRefused;
    return std::nullopt;
  }
  for (const std::string& name : RemoveStaleTemporaries(index_path))
    index.notes_.push_back("removed " + name + ", left by a build that did not finish");
  auto out = NewIndexFile::Create(index_path, want.total_size, error, options.unnamed_temporary);
  if (!out) return std::nullopt;
  if (!BuildIndex(index.digits_file_, checksum, out->fd(), options, error)) return std::nullopt;
  if (cut_short()) return std::nullopt;
  if (!out->Commit(error)) return std::nullopt;
  auto fresh = digits::MappedFile::OpenRead(index_path, error);
  if (!fresh) return std::nullopt;
  if (std::string mismatch = Mismatch(fresh->view(), want); !mismatch.empty()) {
    error = "the index just built at " + index_path + " was replaced meanwhile (" + mismatch + ")";
    return std::nullopt;
  }
  index.index_file_ = std::move(*fresh);
  if (!index.Map(error)) return std::nullopt;
  index.built_ = true;
  index.build_reason_ = reason;
  why = OpenFailure::kNone;
  return index;
}

// Maps the index at `index_path` when it serves the digits that `want`
// describes and its sections are intact; else says why not.
std::string PiIndex::Usable(const std::string& index_path, const Header& want, int threads) {
  std::string ignored;
  auto existing = digits::MappedFile::OpenRead(index_path, ignored);
  if (!existing) return "there is no index yet";
  const ScopedGuard guard(existing->view().data(), existing->view().size());
  std::string reason = Mismatch(existing->view(), want);
  if (reason.empty()) reason = Damage(existing->view(), threads);
  if (reason.empty()) {
    index_file_ = std::move(*existing);
    if (Map(reason) && !guard.lost()) return "";
    *existing = std::move(index_file_);  // unmapped once the guard has ended
  }
  return reason.empty() ? "it was cut short while it was read" : reason;
}

bool PiIndex::Map(std::string& error) {
  Header h{};
  std::memcpy(&h, index_file_.data(), sizeof h);
  const char* base = index_file_.data();
  t_ = static_cast<int>(h.table_depth);
  k_ = static_cast<int>(h.key_len);
  for (int len = 1; len <= t_; ++len) first_[len] = reinterpret_cast<const std::uint32_t*>(base + h.first_at[len]);
  for (int len = 1; len < t_; ++len) count_[len] = reinterpret_cast<const std::uint32_t*>(base + h.count_at[len]);
  count_top_ = reinterpret_cast<const std::uint8_t*>(base + h.count_at[t_]);
  postings_ = reinterpret_cast<const std::uint32_t*>(base + h.postings_at);
  c_ = static_cast<int>(h.checkpoint_len);
  block_shift_ = static_cast<int>(h.block_shift);
  blocks_ = h.checkpoint_blocks;
  checkpoints_ = reinterpret_cast<const std::uint32_t*>(base + h.checkpoints_at);
  const std::uint64_t keys = Pow10(k_);
  group_starts_.resize(static_cast<std::size_t>(keys + 1));
  std::memcpy(group_starts_.data(), base + h.groups_at, group_starts_.size() * 4);
  ReleasePages(std::string_view(base + h.groups_at, group_starts_.size() * 4));
  groups_ = group_starts_.data();
  for (std::uint64_t k = 0; k < keys; ++k) {
    if (groups_[k] > groups_[k + 1]) {
      error = "the index is damaged (posting groups out of order)";
      return false;
    }
  }
  if (groups_[0] != 0 || groups_[keys] != h.posting_count) {
    error = "the index is damaged (posting count)";
    return false;
  }
  madvise(const_cast<char*>(base), static_cast<std::size_t>(index_file_.size()), MADV_WILLNEED);
  return true;
}

std::string_view PiIndex::DigitsAt(std::uint64_t place, std::uint64_t count) const {
  if (place < 1 || place > n_) return {};
  return digits_.substr(static_cast<std::size_t>(place - 1), static_cast<std::size_t>(std::min(count, n_ - place + 1)));
}

// Calls visit(p) for each even p >= p_min whose K digits are those of q at
// j, in ascending order, until visit returns false. When q is long enough,
// only those p whose K digits two places on are q's at j+2 are visited.
template <class Visit>
void PiIndex::ForEachCandidate(std::string_view q, int j, std::uint64_t p_min, Visit visit) const {
  const int len = static_cast<int>(q.size());
  const std::uint32_t ka = Value(q.data() + j, k_);
  const std::uint32_t* a = std::lower_bound(postings_ + groups_[ka], postings_ + groups_[ka + 1], p_min);
  const std::uint32_t* a_end = postings_ + groups_[ka + 1];
  if (j + 2 + k_ <= len) {
    const std::uint32_t kb = Value(q.data() + j + 2, k_);
    const std::uint32_t* b = std::lower_bound(postings_ + groups_[kb], postings_ + groups_[kb + 1], p_min + 2);
    const std::uint32_t* b_end = postings_ + groups_[kb + 1];
    for (; a != a_end && b != b_end; ++a) {
      const std::uint64_t want = static_cast<std::uint64_t>(*a) + 2;
      while (b != b_end && *b < want) ++b;
      if (b != b_end && *b == want && !visit(*a)) return;
    }
    return;
  }
  for (const std::uint32_t* c = a; c != a_end; ++c) {
    if (c + 8 < a_end) __builtin_prefetch(digits_.data() + c[8]);
    if (!visit(*c)) return;
  }
}

std::uint64_t PiIndex::PostingFind(std::string_view q, std::uint64_t s_min) const {
  const std::uint64_t len = q.size();
  std::uint64_t best = kNone;
  for (int j = 0; j < 2; ++j) {
    ForEachCandidate(q, j, s_min + j, [&](std::uint64_t p) {
      const std::uint64_t s = p - j;
      if (s >= best) return false;
      if (s <= n_ - len && std::memcmp(digits_.data() + s, q.data(), len) == 0) {
        best = s;
        return false;
      }
      return true;
    });
  }
  return best == kNone ? 0 : best + 1;
}

std::uint64_t PiIndex::PostingCount(std::string_view q) const {
  const std::uint64_t len = q.size();
  std::uint64_t count = 0;
  for (int j = 0; j < 2; ++j) {
    ForEachCandidate(q, j, j, [&](std::uint64_t p) {
      const std::uint64_t s = p - j;  // wraps above n_ for p < j, which only a damaged index holds
      if (s <= n_ - len && std::memcmp(digits_.data() + s, q.data(), len) == 0) ++count;
      return true;
    });
  }
  return count;
}

// The first occurrence at or after s_min of a string of at most K digits,
// from the groups of every key holding it at offset 0 (even starts) or 1
// (odd starts), and a look at the last starts, which no key covers.
std::uint64_t PiIndex::ShortFind(std::string_view q, std::uint64_t s_min) const {
  const int len = static_cast<int>(q.size());
  const std::uint32_t v = Value(q.data(), len);
  std::uint64_t best = kNone;
  auto first_in = [&](std::uint64_t key, std::uint64_t p_min) -> const std::uint32_t* {
    const std::uint32_t* end = postings_ + groups_[key + 1];
    const std::uint32_t* it = std::lower_bound(postings_ + groups_[key], end, p_min);
    return it == end ? nullptr : it;
  };
  // Even starts s = p: keys q followed by any K-len digits.
  const std::uint64_t tail_keys = Pow10(k_ - len);
  for (std::uint64_t y = 0; y < tail_keys; ++y) {
    if (const std::uint32_t* it = first_in(v * tail_keys + y, s_min)) best = std::min<std::uint64_t>(best, *it);
  }
  // Odd starts s = p + 1: keys of one digit x, then q.
  const std::uint64_t p_min = s_min > 0 ? s_min - 1 : 0;
  const std::uint64_t lead = Pow10(k_ - 1);
  if (len < k_) {
    const std::uint64_t inner = Pow10(k_ - 1 - len);
    for (std::uint64_t x = 0; x < 10; ++x) {
      for (std::uint64_t y = 0; y < inner; ++y) {
        if (const std::uint32_t* it = first_in(x * lead + v * inner + y, p_min))
          best = std::min<std::uint64_t>(best, static_cast<std::uint64_t>(*it) + 1);
      }
    }
  } else {
    // The key holds all but q's last digit, which is compared in the digits.
    const std::uint32_t head = Value(q.data(), len - 1);
    for (std::uint64_t x = 0; x < 10; ++x) {
      const std::uint64_t key = x * lead + head;
      const std::uint32_t* end = postings_ + groups_[key + 1];
      for (const std::uint32_t* it = first_in(key, p_min); it && it != end; ++it) {
        const std::uint64_t p = *it;
        if (p + 1 >= best) break;
        if (p + k_ < n_ && digits_[p + k_] == q[len - 1]) {
          best = p + 1;
          break;
        }
      }
    }
  }
  // The last starts, beyond every key.
  if (n_ >= static_cast<std::uint64_t>(len)) {
    std::uint64_t from = n_ >= static_cast<std::uint64_t>(k_) ? n_ - k_ + 1 : 0;
    from = std::max(from, s_min);
    for (std::uint64_t s = from; s + len <= n_ && s < best; ++s) {
      if (digits_.compare(s, len, q) == 0) {
        best = s;
        break;
      }
    }
  }
  return best == kNone ? 0 : best + 1;
}

std::uint64_t PiIndex::FindFirst(std::string_view q, std::uint64_t after) const {
  const std::uint64_t len = q.size();
  if (len == 0 || len > n_ || after > n_ - len) return 0;
  const int L = static_cast<int>(len);
  if (L <= t_) {
    const std::uint64_t f = first_[L][Value(q.data(), L)];
    if (f == 0 || f > n_ - len + 1) return 0;
    if (f > after) return f;
  } else if (first_[t_][Value(q.data(), t_)] == 0) {
    return 0;  // not even its first T digits occur
  }
  if (L > k_) return PostingFind(q, after);
  if (k_ - L <= 2) return ShortFind(q, after);
  // Strings this short occur every 10^L digits or so: a scan is quickest.
  std::size_t s = digits_.find(q, static_cast<std::size_t>(after));
  return s == std::string_view::npos ? 0 : s + 1;
}

std::uint64_t PiIndex::Count(std::string_view q) const {
  const std::uint64_t len = q.size();
  if (len == 0 || len > n_) return 0;
  const int L = static_cast<int>(len);
  if (L < t_) return count_[L][Value(q.data(), L)];
  const std::uint32_t top = Value(q.data(), t_);
  if (L == t_ && count_top_[top] < 255) return count_top_[top];
  if (first_[t_][top] == 0) return 0;
  return PostingCount(q);
}

}  // namespace pl::service

namespace pl::service {

Preceding PiIndex::Before(std::string_view q, std::uint64_t place, int checkpoint_len) const {
  const std::uint64_t len = q.size();
  if (len == 0 || len > n_ || place < 2) return {};
  const std::uint64_t end = std::min(place - 1, n_ - len + 1);  // the starts before the place: 0 .. end - 1
  const int L = static_cast<int>(len);
  if (L <= t_) {
    const std::uint64_t first = first_[L][Value(q.data(), L)];
    if (first == 0 || first > end) return {};
  } else if (first_[t_][Value(q.data(), t_)] == 0) {
    return {};
  }
  if (L <= std::min(c_, checkpoint_len)) return CheckpointBefore(q, end);
  if (L <= k_) return GroupBefore(q, end);
  return PostingBefore(q, end);
}

Preceding PiIndex::CheckpointBefore(std::string_view q, std::uint64_t end) const {
  const std::uint64_t len = q.size();
  const std::uint32_t* counts = checkpoints_ + CheckpointRow(static_cast<int>(len), blocks_) +
                                static_cast<std::uint64_t>(Value(q.data(), static_cast<int>(len))) * blocks_;
  const std::uint64_t block = std::uint64_t{1} << block_shift_;
  const std::uint64_t b = std::min(end >> block_shift_, blocks_ - 1);
  const std::uint64_t lo = b << block_shift_;  // end - lo <= a block
  Preceding r;
  if (b + 1 < blocks_ && end - lo > block / 2) {
    r.count = counts[b + 1] - CountIn(Starts(digits_, end, lo + block, len), q);
  } else {
    r.count = counts[b] + CountIn(Starts(digits_, lo, end, len), q);
  }
  // The last: in [lo, end) when any lies there; else the last of the block
  // whose checkpoint has fewer than r.count before it and the next not.
  if (r.count == 0) return r;
  std::uint64_t from = lo, to = end;
  if (r.count <= counts[b]) {
    const std::uint32_t* after = std::upper_bound(counts, counts + b, r.count - 1);
    if (after == counts) return r;  // only a damaged table says so
    from = static_cast<std::uint64_t>(after - counts - 1) << block_shift_;
    to = from + block;
  }
  const std::size_t at = LastIn(Starts(digits_, from, to, len), q);
  if (at != std::string_view::npos) r.last = from + at + 1;
  return r;
}

Preceding PiIndex::GroupBefore(std::string_view q, std::uint64_t end) const {
  const int len = static_cast<int>(q.size());
  const std::uint64_t v = Value(q.data(), len);
  // The starts that some key covers: s <= N - K.
  const std::uint64_t covered = n_ >= static_cast<std::uint64_t>(k_) ? n_ - k_ + 1 : 0;
  Preceding r;
  // The postings of `key` below `bound`: counted, and the last of them, a
  // start `shift` before the place it gives (1 for even starts, 2 for odd).
  auto count_below = [&](std::uint64_t key, std::uint64_t bound, std::uint64_t shift) {
    const std::uint32_t* begin = postings_ + groups_[key];
    const std::uint32_t* it = std::lower_bound(begin, postings_ + groups_[key + 1], bound);
    r.count += static_cast<std::uint64_t>(it - begin);
    if (it != begin && it[-1] < bound) r.last = std::max<std::uint64_t>(r.last, it[-1] + shift);
  };
  // Even starts s = p: the keys q followed by any K - len digits.
  const std::uint64_t tail_keys = Pow10(k_ - len);
  for (std::uint64_t y = 0; y < tail_keys; ++y) count_below(v * tail_keys + y, end, 1);
  // Odd starts s = p + 1 < min(end, covered): the keys of one digit x, then q.
  const std::uint64_t odd_end = std::min(end, covered);
  if (odd_end > 1) {
    const std::uint64_t lead = Pow10(k_ - 1);
    if (len < k_) {
      const std::uint64_t inner = Pow10(k_ - 1 - len);
      for (std::uint64_t x = 0; x < 10; ++x) {
        for (std::uint64_t y = 0; y < inner; ++y) count_below(x * lead + v * inner + y, odd_end - 1, 2);
      }
    } else {
      // The key holds all but q's last digit, which is compared in the digits.
      const std::uint32_t head = Value(q.data(), len - 1);
      for (std::uint64_t x = 0; x < 10; ++x) {
        const std::uint64_t key = x * lead + head;
        for (const std::uint32_t* c = postings_ + groups_[key]; c != postings_ + groups_[key + 1]; ++c) {
          const std::uint64_t p = *c;
          if (p + 1 >= odd_end) break;
          if (p + k_ < n_ && digits_[p + k_] == q[len - 1]) {
            ++r.count;
            r.last = std::max(r.last, p + 2);
          }
        }
      }
    }
  }
  // The last starts, beyond every key.
  for (std::uint64_t s = covered; s < end; ++s) {
    if (digits_.compare(s, q.size(), q) == 0) {
      ++r.count;
      r.last = s + 1;
    }
  }
  return r;
}

Preceding PiIndex::PostingBefore(std::string_view q, std::uint64_t end) const {
  const std::uint64_t len = q.size();
  Preceding r;
  for (int j = 0; j < 2; ++j) {
    ForEachCandidate(q, j, j, [&](std::uint64_t p) {
      if (p >= end + j) return false;
      const std::uint64_t s = p - j;
      if (s <= n_ - len && std::memcmp(digits_.data() + s, q.data(), len) == 0) {
        ++r.count;
        r.last = std::max(r.last, s + 1);
      }
      return true;
    });
  }
  return r;
}

}  // namespace pl::service
