// Large blocks of memory for the computation: GMP's numbers and the
// transform buffers.
//
// The computation frees and allocates numbers of hundreds of megabytes all
// the time. Fresh pages from the system cost a fault each and must be
// cleared first; at a billion digits that was a sixth of the CPU time. Here
// blocks of at least kLargeBytes are mapped on their own, those of 8 MiB
// and more on huge pages (a fault per 2 MiB instead of per 4 KiB), and a
// freed block waits idle for the next allocation, which takes it, shrunk or
// grown in place by the system (mremap: no copy), instead of fresh pages.
// Idle blocks take at most the idle limit; before fresh pages are mapped,
// idle blocks go back to the system while live and idle memory together
// would pass the total limit, so that reuse never raises the peak above it.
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
  void DropIdleLocked(std::size_t keep);
  void NotePeakLocked();

  mutable std::mutex mutex_;
  std::unordered_map<const void*, std::size_t> live_;  // block -> mapped bytes
  std::multimap<std::size_t, void*> idle_;             // mapped bytes -> block
  std::size_t live_bytes_ = 0, idle_bytes_ = 0, peak_ = 0;
  std::size_t idle_limit_ = 0, total_limit_ = 0;
};

// Routes GMP's allocations of at least LargeBlocks::kLargeBytes through
// LargeBlocks::Instance() (smaller ones stay with malloc). Idempotent; the
// functions stay for the rest of the process, since GMP numbers made with
// them may outlive any scope.
void UseLargeBlocksForGmp();

}  // namespace pl::digits
