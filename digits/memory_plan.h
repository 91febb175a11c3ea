// How a computation of N digits uses memory, and the choice of the fastest
// way that fits a bound on its peak resident memory.
//
// The ways, fastest first: everything in memory with transform buffers
// and freed blocks kept for reuse; the same keeping less; numbers that
// wait (the first half of the series while the second is summed, the
// square root during the division, pi's fraction during the conversion)
// on disk; then ever smaller pieces for the largest products, with the
// conversion's halves one after the other.
//
//   auto plan = pl::digits::ChoosePlan(digits, bound - base_bytes);
//   if (!plan) refuse: LeanestPlan(digits).peak_bytes is the least it needs
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pl::digits {

struct MemoryPlan {
  std::string name;                    // for messages: "in memory", ...
  std::uint64_t product_bytes = 0;     // transform buffers of one product (0: no limit)
  bool spill = false;                  // numbers that wait go to disk
  bool serial_conversion = false;      // the conversion's halves one after the other
  // Large blocks (numbers and buffers) in use and idle together: freed
  // blocks wait for reuse only below this (0: no limit).
  std::uint64_t large_bytes = 0;
  std::uint64_t peak_bytes = 0;        // the computation's estimated peak: large blocks and the rest
  std::uint64_t spill_disk_bytes = 0;  // most bytes on disk at once
};

// Every plan for `digits` digits, fastest first (each needs less memory
// than the one before).
std::vector<MemoryPlan> Plans(std::uint64_t digits);

// The fastest plan whose peak_bytes is at most `bytes`; none when even the
// leanest needs more.
std::optional<MemoryPlan> ChoosePlan(std::uint64_t digits, std::uint64_t bytes);

// The plan that needs the least memory.
MemoryPlan LeanestPlan(std::uint64_t digits);

// The bound when none is given: what a machine with `physical_bytes` of
// memory can spare, leaving the system and other programs a quarter of it
// and at least 1 GiB.
std::uint64_t MachineBound(std::uint64_t physical_bytes);

// Parses a size: a whole or decimal number with a unit K, M, G or T
// (powers of 1024; "KiB", "MB", "GiB" ... read alike, any case) or none
// (bytes): "4.5G", "4500M", "450MiB", "1073741824". Nullopt when not such
// a size, or 0, or too large.
std::optional<std::uint64_t> ParseSize(const std::string& text);

// "4.50 GiB", "450.0 MiB".
std::string FormatSize(std::uint64_t bytes);

}  // namespace pl::digits
