// index_build.h: builds pi-service's index file (index_format.h) from a
// digits file, within a bound on memory. PiIndex::Open calls it when the
// index is missing or stale.
//
//   pl::service::IndexOptions options;
//   options.progress = &std::cerr;                 // the bar and the stage times
//   options.memory_bound = std::uint64_t{3} << 30;  // 3 GiB
//   if (!pl::service::BuildIndex(file, file_checksum, new_file.fd(), options, error)) { ... }
//
// Every byte of the digits is checked first (a file that is not digits gets
// no index). The postings, by far the largest part, are made a range of
// buckets at a time (a bucket: the keys of one three-digit start), each
// range written out before the next, so that the memory held is the tables
// plus one range; the tables and the header are written last. However many
// ranges the bound calls for, the file is byte for byte the same.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "digits/digits_file.h"
#include "service/index_format.h"

namespace pl::service {

struct IndexOptions {
  int threads = 2;                    // threads for building and checking
  std::ostream* progress = nullptr;   // the build's progress bar, stage times and notes; none when null
  bool terminal = false;              // `progress` is a terminal: the bar is redrawn in place
  bool force_rebuild = false;         // build even when a matching index exists
  bool build = true;                  // false: never build; a missing or stale index is a failure
  std::uint64_t memory_bound = 0;     // peak resident memory of a build at most; 0: DefaultBuildMemory()
  std::uint64_t range_positions = 0;  // positions staged at once at most, when not 0 (else from the bound)
  bool unnamed_temporary = true;      // false: write through a named temporary even where O_TMPFILE works
  // Other checkpoints than ShapeFor's, for tests and benchmarks: counts for
  // strings of 1..checkpoint_len digits (at most kMaxCheckpointLen), every
  // 2^block_shift digits (kMinBlockShift..kMaxBlockShift); 0 keeps
  // ShapeFor's. An index of another shape is rebuilt.
  int checkpoint_len = 0;
  int block_shift = 0;
};

// The shape of the index of n digits built with `options`.
IndexShape ShapeOf(std::uint64_t n, const IndexOptions& options);

// What a build of n digits holds, in bytes, and how it cuts the postings.
struct BuildPlan {
  std::uint64_t digits = 0;          // n
  std::uint64_t tables = 0;          // the T-digit tables and the group starts, held throughout
  std::uint64_t derived = 0;         // the shorter tables, made at the end
  std::uint64_t checkpoints = 0;     // the checkpoint counts, made (and written) first
  std::uint64_t range_positions = 0;  // positions staged at once at most
  std::uint64_t peak = 0;            // the resident memory the build is expected to reach at most
};

// Bytes that a staged position takes while its range is built: the entry
// and its posting.
inline constexpr std::uint64_t kBytesPerStagedPosition = 12;

// The plan for n digits on `threads` threads within `bound` bytes; with
// range_positions not 0, that many positions at once whatever the bound.
// Nullopt, with `error` saying the least memory that would do, when even
// ranges of one bucket cannot fit (assuming the positions spread evenly
// over the buckets, as they do in pi; uneven digits are found when counted).
// The index's shape is ShapeFor(n) unless `shape` is given.
std::optional<BuildPlan> PlanBuild(std::uint64_t n, int threads, std::uint64_t bound, std::uint64_t range_positions,
                                   std::string& error, std::optional<IndexShape> shape = std::nullopt);

// The bound used when none is given, for a machine with `physical` bytes of
// memory: half of it, leaving the rest to the system and the page cache
// (the digits and the index pass through it).
std::uint64_t DefaultBuildMemory(std::uint64_t physical);
// This machine's physical memory in bytes (0 when unknown).
std::uint64_t PhysicalMemory();

// Builds the index of `file`, whose bytes have the Checksum64
// `file_checksum`, into `fd` (a new file of the index's size, see
// NewIndexFile), and flushes it to disk. False with `error` set when the
// digits are not all digits, the digits are too uneven for the bound, or
// memory or the disk fails.
bool BuildIndex(const digits::DigitsFile& file, std::uint64_t file_checksum, int fd, const IndexOptions& options,
                std::string& error);

}  // namespace pl::service
