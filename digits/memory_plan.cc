#include "digits/memory_plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace pl::digits {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Memory that does not grow with the digits: the series' small numbers and
// scratch on each thread, the read-back and the MPFR check at the end.
constexpr std::uint64_t kFixedBytes = 24 * kMiB;
// Large blocks at small counts, where a few buffers of the largest
// products outweigh the digits.
constexpr std::uint64_t kLargeFloorBytes = 8 * kMiB;

struct Rung {
  const char* name;
  double product_per_digit;  // transform buffers of one product, bytes a digit (0: no limit)
  bool spill;
  bool serial_conversion;
  // Large blocks in use and idle together, bytes a digit: idle ones go
  // back before fresh pages would pass this. The most in use at once as
  // measured at 10^7 and 10^8 digits (the larger), so that blocks kept
  // idle never raise the peak above what the plan needs anyway.
  double limit_per_digit;
  // The estimated peak of large blocks, bytes a digit: that measure with
  // 5 % added.
  double peak_per_digit;
};

// The plans, fastest first (measured as in digits/README.md). The fastest
// keeps idle blocks only to 7 bytes a digit, below its own peak, so that
// the peak of the whole computation stays below where it was before the
// plans (7.4 GiB at 10^9 digits).
constexpr Rung kRungs[] = {
    {"in memory", 0, false, false, 7.0, 8.8},
    {"waiting numbers on disk", 0, true, false, 7.4, 7.8},
    {"on disk, products in pieces of 3 bytes a digit", 3.0, true, true, 5.85, 6.15},
    {"on disk, products in pieces of 2 bytes a digit", 2.0, true, true, 4.5, 4.75},
    {"on disk, products in pieces of 1.2 bytes a digit", 1.2, true, true, 3.75, 3.95},
    {"on disk, products in pieces of 0.6 bytes a digit", 0.6, true, true, 3.15, 3.3},
};

std::uint64_t PerDigit(double bytes, std::uint64_t digits) {
  return static_cast<std::uint64_t>(std::ceil(bytes * static_cast<double>(digits)));
}

}  // namespace

std::vector<MemoryPlan> Plans(std::uint64_t digits) {
  std::vector<MemoryPlan> plans;
  for (const Rung& r : kRungs) {
    MemoryPlan p;
    p.name = r.name;
    p.product_bytes = PerDigit(r.product_per_digit, digits);
    p.spill = r.spill;
    p.serial_conversion = r.serial_conversion;
    p.large_bytes = PerDigit(r.limit_per_digit, digits) + kLargeFloorBytes;
    p.peak_bytes = PerDigit(std::max(r.limit_per_digit, r.peak_per_digit), digits) +
                   kLargeFloorBytes + kFixedBytes;
    // The series' first half (about 1.05 bytes a digit) and a little room.
    p.spill_disk_bytes = r.spill ? PerDigit(1.2, digits) + kMiB : 0;
    plans.push_back(p);
  }
  return plans;
}

std::optional<MemoryPlan> ChoosePlan(std::uint64_t digits, std::uint64_t bytes) {
  for (const MemoryPlan& p : Plans(digits))
    if (p.peak_bytes <= bytes) return p;
  return std::nullopt;
}

MemoryPlan LeanestPlan(std::uint64_t digits) { return Plans(digits).back(); }

std::uint64_t MachineBound(std::uint64_t physical_bytes) {
  const std::uint64_t keep = std::max(kGiB, physical_bytes / 4);
  return physical_bytes > keep ? physical_bytes - keep : 0;
}

std::optional<std::uint64_t> ParseSize(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  std::size_t digits_end = i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  }
  const bool fraction = i > digits_end;
  if (digits_end == 0 || (fraction && i == digits_end + 1)) return std::nullopt;
  std::string unit = text.substr(i);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  double scale = 0;
  if (unit.empty() || unit == "B") {
    if (fraction) return std::nullopt;  // no parts of a byte
    scale = 1;
  } else {
    const char kUnits[] = "KMGT";
    for (int k = 0; k < 4; ++k) {
      const std::string u(1, kUnits[k]);
      if (unit == u || unit == u + "B" || unit == u + "IB") scale = std::pow(1024.0, k + 1);
    }
  }
  if (scale == 0) return std::nullopt;
  const double value = std::stod(text.substr(0, i)) * scale;
  if (!(value >= 1) || value > 1e18) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::string FormatSize(std::uint64_t bytes) {
  char buf[32];
  if (bytes >= kGiB)
    std::snprintf(buf, sizeof buf, "%.2f GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  else
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  return buf;
}

}  // namespace pl::digits
