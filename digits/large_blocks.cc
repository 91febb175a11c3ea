#include "digits/large_blocks.h"

#include <gmp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace pl::digits {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Blocks from this size on are on huge pages; smaller ones are rounded to
// kGrain, so that blocks of about one size fit each other's requests.
constexpr std::size_t kHugeFrom = std::size_t{8} << 20;
constexpr std::size_t kGrain = std::size_t{64} << 10;

std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// The mapped size of a block of `bytes`.
std::size_t MappedBytes(std::size_t bytes) {
  return bytes >= kHugeFrom ? RoundUp(bytes, kHugePage) : RoundUp(bytes, kGrain);
}

// `bytes` of address space, aligned to a huge page when `huge`; PROT_NONE
// when `reserve` (a place for mremap to move a block to). Null on failure.
void* MapAligned(std::size_t bytes, bool huge, bool reserve) {
  const std::size_t extra = huge ? kHugePage : 0;
  const int prot = reserve ? PROT_NONE : PROT_READ | PROT_WRITE;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (reserve ? MAP_NORESERVE : 0);
  void* raw = ::mmap(nullptr, bytes + extra, prot, flags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  if (!huge) return raw;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = RoundUp(start, kHugePage);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + bytes + extra;
  if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  void* p = reinterpret_cast<void*>(aligned);
  if (!reserve) ::madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

// Block p of `old` mapped bytes grown in place to `bytes` (both
// MappedBytes, old < bytes; p one mapping of the system), where the address
// space after it is free; null otherwise (p is then unchanged).
void* GrowInPlace(void* p, std::size_t old, std::size_t bytes) {
  if (::mremap(p, old, bytes, 0) == MAP_FAILED) return nullptr;
  if (bytes >= kHugeFrom) ::madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

[[noreturn]] void OutOfMemory(std::size_t bytes) {
  std::fprintf(stderr, "out of memory: a number of %zu bytes cannot be allocated\n", bytes);
  std::abort();
}

void* GmpAllocate(std::size_t bytes) {
  if (bytes >= LargeBlocks::kLargeBytes) {
    try {
      return LargeBlocks::Instance().Allocate(bytes);
    } catch (const std::bad_alloc&) {
      OutOfMemory(bytes);
    }
  }
  void* p = std::malloc(bytes);
  if (p == nullptr) OutOfMemory(bytes);
  return p;
}

void GmpFree(void* p, std::size_t bytes) {
  LargeBlocks& blocks = LargeBlocks::Instance();
  // (A number allocated before these functions were set came from malloc.)
  if (bytes >= LargeBlocks::kLargeBytes && blocks.Owns(p))
    blocks.Free(p);
  else
    std::free(p);
}

void* GmpReallocate(void* p, std::size_t old, std::size_t bytes) {
  LargeBlocks& blocks = LargeBlocks::Instance();
  const bool large = bytes >= LargeBlocks::kLargeBytes;
  try {
    if (old >= LargeBlocks::kLargeBytes && blocks.Owns(p)) {
      if (large) return blocks.Resize(p, bytes);
      // Small blocks always come from malloc: GMP's size then tells which
      // function freed memory goes to.
      void* q = std::malloc(bytes);
      if (q == nullptr) OutOfMemory(bytes);
      std::memcpy(q, p, bytes);
      blocks.Free(p);
      return q;
    }
    if (large) {
      void* q = blocks.Allocate(bytes);
      std::memcpy(q, p, std::min(old, bytes));
      std::free(p);
      return q;
    }
  } catch (const std::bad_alloc&) {
    OutOfMemory(bytes);
  }
  void* q = std::realloc(p, bytes);
  if (q == nullptr) OutOfMemory(bytes);
  return q;
}

}  // namespace

LargeBlocks& LargeBlocks::Instance() {
  // Never destroyed: GMP numbers in static storage may be freed after any
  // destructor of this file would run.
  static LargeBlocks* const blocks = new LargeBlocks;
  return *blocks;
}

LargeBlocks::~LargeBlocks() {
  for (const auto& [p, bytes] : live_) ::munmap(const_cast<void*>(p), bytes);
  for (const auto& [bytes, p] : idle_) ::munmap(p, bytes);
}

void* LargeBlocks::Allocate(std::size_t bytes) {
  const std::size_t need = MappedBytes(std::max<std::size_t>(bytes, 1));
  std::lock_guard<std::mutex> lock(mutex_);
  void* p = nullptr;
  // The smallest idle block that holds `need`, its tail left idle as a
  // block of its own (its pages stay, for the next request); else idle
  // blocks moved together; else fresh pages.
  const auto it = idle_.lower_bound(need);
  if (it != idle_.end()) {
    const std::size_t have = it->first;
    char* const block = it->second;
    idle_.erase(it);
    idle_bytes_ -= have;
    p = block;
    if (have > need) KeepTailLocked(block + need, have - need);
  } else if (!idle_.empty()) {
    p = AssembleLocked(nullptr, 0, need);
  }
  if (p == nullptr) p = MapLocked(need);
  live_.emplace(p, need);
  live_bytes_ += need;
  DropIdleLocked(idle_limit_);
  NotePeakLocked();
  return p;
}

void* LargeBlocks::MapLocked(std::size_t need) {
  MakeRoomLocked(need);
  void* p = MapAligned(need, need >= kHugeFrom, false);
  if (p == nullptr) {
    DropIdleLocked(0);
    p = MapAligned(need, need >= kHugeFrom, false);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* LargeBlocks::Resize(void* p, std::size_t bytes) {
  const std::size_t need = MappedBytes(std::max<std::size_t>(bytes, 1));
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = live_.find(p);
  if (it == live_.end()) throw std::invalid_argument("LargeBlocks::Resize: not a live block");
  const std::size_t have = it->second;
  if (need == have) return p;
  char* const block = static_cast<char*>(p);
  if (need < have) {
    // The tail waits idle as a block of its own.
    it->second = need;
    live_bytes_ -= have - need;
    KeepTailLocked(block + need, have - need);
    DropIdleLocked(idle_limit_);
    return p;
  }
  void* q = nullptr;
  // Nothing idle to grow it with: grown by the system, in place where it
  // can be (a block of one mapping only).
  if (idle_.empty() && !CutInsideLocked(block, have)) q = GrowInPlace(p, have, need);
  if (q == nullptr) q = AssembleLocked(block, have, need);
  if (q == nullptr) {
    DropIdleLocked(0);
    q = AssembleLocked(block, have, need);
  }
  if (q == nullptr) throw std::bad_alloc();
  live_.erase(it);
  live_.emplace(q, need);
  live_bytes_ = live_bytes_ - have + need;
  NotePeakLocked();
  return q;
}

char* LargeBlocks::AssembleLocked(char* keep, std::size_t keep_bytes, std::size_t need) {
  // A block made of many pieces is many mappings; the system allows a
  // process some tens of thousands. So at most kMaxPieces idle blocks go
  // into one, and past kMaxCuts cuts in all, fresh pages instead.
  constexpr std::size_t kMaxPieces = 64;
  constexpr std::size_t kMaxCuts = 8192;
  const bool huge = need >= kHugeFrom;
  char* const region = static_cast<char*>(MapAligned(need, huge, true));
  if (region == nullptr) return nullptr;
  // Idle blocks after the kept part, the one that best fits what is left
  // first (the smallest that holds it, else the largest).
  std::vector<std::pair<char*, std::size_t>> placed;
  std::size_t at = keep_bytes;
  while (at < need && !idle_.empty() && placed.size() < kMaxPieces && cuts_.size() < kMaxCuts) {
    const std::size_t want = need - at;
    auto it = idle_.lower_bound(want);
    if (it == idle_.end()) it = std::prev(idle_.end());
    const std::size_t have = it->first;
    char* const block = it->second;
    const std::size_t take = std::min(have, want);
    if (!MoveLocked(block, take, region + at)) break;
    idle_.erase(it);
    idle_bytes_ -= have;
    if (have > take) KeepTailLocked(block + take, have - take);
    if (at > 0) cuts_.insert(region + at);
    placed.emplace_back(region + at, take);
    at += take;
  }
  // Fresh pages for the rest, idle blocks going back first where they
  // would pass the total.
  bool ok = true;
  if (at < need) {
    MakeRoomLocked(need - keep_bytes);  // what live and idle grow by
    ok = ::mmap(region + at, need - at, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    if (ok) {
      if (huge) ::madvise(region + at, need - at, MADV_HUGEPAGE);
      if (at > 0) cuts_.insert(region + at);
    }
  }
  if (ok && keep != nullptr) ok = MoveLocked(keep, keep_bytes, region);
  if (ok) return region;
  // Refused: the moved blocks wait idle where they are now; the rest of the
  // range (reserved, or fresh pages never touched) goes back.
  for (const auto& [piece, bytes] : placed) {
    idle_.emplace(bytes, piece);
    idle_bytes_ += bytes;
  }
  if (keep_bytes > 0) ::munmap(region, keep_bytes);
  if (at < need) UnmapLocked(region + at, need - at);
  return nullptr;
}

bool LargeBlocks::MoveLocked(char* src, std::size_t len, char* dst) {
  // The pieces of the range that lie in one mapping each.
  std::vector<std::pair<char*, std::size_t>> pieces;
  char* start = src;
  for (auto c = cuts_.upper_bound(src); c != cuts_.end() && *c < src + len; ++c) {
    char* const cut = const_cast<char*>(*c);
    pieces.emplace_back(start, static_cast<std::size_t>(cut - start));
    start = cut;
  }
  pieces.emplace_back(start, static_cast<std::size_t>(src + len - start));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto [from, bytes] = pieces[i];
    char* const to = dst + (from - src);
    if (::mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED) continue;
    // Refused: the pieces moved so far go back to their old places (holes
    // now, which nothing else can have taken: the cache holds its lock).
    for (std::size_t j = 0; j < i; ++j) {
      const auto [back, n] = pieces[j];
      if (::mremap(dst + (back - src), n, n, MREMAP_MAYMOVE | MREMAP_FIXED, back) == MAP_FAILED) {
        std::fprintf(stderr, "large blocks: a moved block cannot be put back\n");
        std::abort();
      }
    }
    return false;
  }
  cuts_.erase(cuts_.upper_bound(src), cuts_.lower_bound(src + len));
  for (std::size_t i = 1; i < pieces.size(); ++i) cuts_.insert(dst + (pieces[i].first - src));
  return true;
}

void LargeBlocks::KeepTailLocked(char* p, std::size_t bytes) {
  // Small pieces would only split later requests into many mappings.
  if (bytes < kSmallestTail) {
    UnmapLocked(p, bytes);
    return;
  }
  idle_.emplace(bytes, p);
  idle_bytes_ += bytes;
}

void LargeBlocks::UnmapLocked(char* p, std::size_t len) {
  ::munmap(p, len);
  cuts_.erase(cuts_.lower_bound(p), cuts_.lower_bound(p + len));
}

bool LargeBlocks::CutInsideLocked(const char* p, std::size_t len) const {
  const auto c = cuts_.upper_bound(p);
  return c != cuts_.end() && *c < p + len;
}

void LargeBlocks::Free(void* p) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = live_.find(p);
  if (it == live_.end()) throw std::invalid_argument("LargeBlocks::Free: not a live block");
  const std::size_t bytes = it->second;
  live_.erase(it);
  live_bytes_ -= bytes;
  idle_.emplace(bytes, static_cast<char*>(p));
  idle_bytes_ += bytes;
  DropIdleLocked(idle_limit_);
}

bool LargeBlocks::Owns(const void* p) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.count(p) != 0;
}

void LargeBlocks::SetLimits(std::size_t idle, std::size_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_limit_ = idle;
  total_limit_ = total;
  DropIdleLocked(idle_limit_);
}

void LargeBlocks::ReleaseIdle() {
  std::lock_guard<std::mutex> lock(mutex_);
  DropIdleLocked(0);
}

void LargeBlocks::MakeRoomLocked(std::size_t more) {
  if (total_limit_ > 0 && live_bytes_ + idle_bytes_ + more > total_limit_)
    DropIdleLocked(live_bytes_ + more < total_limit_ ? total_limit_ - live_bytes_ - more : 0);
}

void LargeBlocks::DropIdleLocked(std::size_t keep) {
  // The largest first: the fewest blocks for the memory they give back.
  while (idle_bytes_ > keep) {
    const auto largest = std::prev(idle_.end());
    UnmapLocked(largest->second, largest->first);
    idle_bytes_ -= largest->first;
    idle_.erase(largest);
  }
}

void LargeBlocks::NotePeakLocked() { peak_ = std::max(peak_, live_bytes_ + idle_bytes_); }

LargeBlocks::Usage LargeBlocks::usage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {live_bytes_, idle_bytes_, peak_};
}

void LargeBlocks::ResetPeak() {
  std::lock_guard<std::mutex> lock(mutex_);
  peak_ = live_bytes_ + idle_bytes_;
}

void UseLargeBlocksForGmp() {
  static std::once_flag once;
  std::call_once(once, [] {
    LargeBlocks::Instance();
    mp_set_memory_functions(GmpAllocate, GmpReallocate, GmpFree);
  });
}

}  // namespace pl::digits
