// Large blocks of memory for the computation: GMP's numbers and the
// transform buffers.
//
// The computation frees and allocates numbers of hundreds of megabytes all
// the time. Fresh pages from the system cost a fault each and must be
// cleared first; at a billion digits that was a sixth of the CPU time. Here
// blocks of at least kLargeBytes are mapped on their own, those of 8 MiB
// and more on huge pages (a fault per 2 MiB instead of per 4 KiB), and a
// freed block waits idle for the next allocation, which takes it instead of
// fresh pages: the smallest idle block that holds the request (its tail
// stays idle), else as many idle blocks as it needs, moved by the system
// one after the other into one range of address space (mremap moves pages,
// it copies and clears nothing); fresh pages only for what idle blocks do
// not cover. A block that grows gets its new part the same way. Idle blocks
// take at most the idle limit; before fresh pages are mapped, idle blocks
// go back to the system while live and idle memory together would pass the
// total limit, so that reuse never raises the peak above it.
//
// One cache serves the whole process (GMP's memory functions are global):
//
//   pl::digits::UseLargeBlocksForGmp();  // once, before the computation
//   pl::digits::LargeBlocks::Instance().SetLimits(idle, total);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace pl::digits {

class LargeBlocks {
 public:
  // Allocations of at least this many bytes are large blocks.
  static constexpr std::size_t kLargeBytes = std::size_t{256} << 10;

  static LargeBlocks& Instance();

  LargeBlocks() = default;
  ~LargeBlocks();
  LargeBlocks(const LargeBlocks&) = delete;
  LargeBlocks& operator=(const LargeBlocks&) = delete;

  // A block of at least `bytes` bytes, page-aligned. Throws std::bad_alloc.
  void* Allocate(std::size_t bytes);
  // The block p (from Allocate) with room for `bytes`, its first
  // min(old, bytes) bytes kept; may move. Throws std::bad_alloc.
  void* Resize(void* p, std::size_t bytes);
  // Gives p back (it waits idle, within the limits). p must come from here.
  void Free(void* p);
  // Whether p is a live block of this cache.
  bool Owns(const void* p) const;

  // Idle blocks take at most `idle` bytes; fresh pages are mapped only
  // after idle blocks go back to the system while live + idle + the new
  // block would pass `total` (0: no total limit). Drops idle blocks at once
  // to meet the new idle limit.
  void SetLimits(std::size_t idle, std::size_t total);
  // Hands every idle block back to the system.
  void ReleaseIdle();

  struct Usage {
    std::size_t live = 0;  // bytes of blocks in use
    std::size_t idle = 0;  // bytes of blocks waiting for reuse
    std::size_t peak = 0;  // the most of live + idle since ResetPeak
  };
  Usage usage() const;
  void ResetPeak();

 private:
  void* MapLocked(std::size_t bytes);
  // A block of `need` bytes in a new range of address space: `keep` (a
  // block of keep_bytes < need, or null with keep_bytes 0) first, then idle
  // blocks, then fresh pages. Null, with `keep` where it was, when the
  // system refuses.
  char* AssembleLocked(char* keep, std::size_t keep_bytes, std::size_t need);
  // Moves the pages of [src, src + len) to dst, a mapping at a time; false,
  // with nothing moved, when the system refuses.
  bool MoveLocked(char* src, std::size_t len, char* dst);
  // The unused tail of a block waits idle, or goes back when small.
  void KeepTailLocked(char* p, std::size_t bytes);
  static constexpr std::size_t kSmallestTail = kLargeBytes;
  void UnmapLocked(char* p, std::size_t len);
  bool CutInsideLocked(const char* p, std::size_t len) const;
  // Idle blocks go back while live and idle blocks and `more` fresh bytes
  // would pass the total limit.
  void MakeRoomLocked(std::size_t more);
  void DropIdleLocked(std::size_t keep);
  void NotePeakLocked();

  mutable std::mutex mutex_;
  std::unordered_map<const void*, std::size_t> live_;  // block -> mapped bytes
  std::multimap<std::size_t, char*> idle_;             // mapped bytes -> block
  std::size_t live_bytes_ = 0, idle_bytes_ = 0, peak_ = 0;
  std::size_t idle_limit_ = 0, total_limit_ = 0;
  // Addresses inside blocks where one mapping of the system may end and
  // another begin (a block made of moved pieces): the system moves a range
  // only within one mapping, so ranges are moved piece by piece. Extra
  // entries are harmless.
  std::set<const char*> cuts_;
};

// Routes GMP's allocations of at least LargeBlocks::kLargeBytes through
// LargeBlocks::Instance() (smaller ones stay with malloc). Idempotent; the
// functions stay for the rest of the process, since GMP numbers made with
// them may outlive any scope.
void UseLargeBlocksForGmp();

}  // namespace pl::digits
