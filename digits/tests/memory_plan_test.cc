// The memory plans and the choice among them: the order, the bound a
// machine gives, the sizes a user writes.
#include "digits/memory_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace pl::digits {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(MemoryPlan, PlansGoFromFastestToLeanest) {
  for (std::uint64_t digits : {std::uint64_t{1000}, std::uint64_t{100000000}, std::uint64_t{1000000000}}) {
    const std::vector<MemoryPlan> plans = Plans(digits);
    ASSERT_GE(plans.size(), 3u);
    EXPECT_FALSE(plans.front().spill);
    EXPECT_EQ(plans.front().product_bytes, 0u);
    EXPECT_TRUE(plans.back().spill);
    EXPECT_GT(plans.back().product_bytes, 0u);
    for (std::size_t i = 1; i < plans.size(); ++i) {
      EXPECT_LT(plans[i].peak_bytes, plans[i - 1].peak_bytes) << plans[i].name;
      EXPECT_LE(plans[i].large_bytes, plans[i].peak_bytes);
      // Plans that keep numbers on disk count the disk they need.
      EXPECT_EQ(plans[i].spill, plans[i].spill_disk_bytes > 0) << plans[i].name;
    }
    EXPECT_EQ(LeanestPlan(digits).name, plans.back().name);
  }
}

// The fastest plan that fits, at every bound between the plans' peaks.
TEST(MemoryPlan, ChoosesTheFastestThatFits) {
  const std::uint64_t digits = 100000000;
  const std::vector<MemoryPlan> plans = Plans(digits);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    EXPECT_EQ(ChoosePlan(digits, plans[i].peak_bytes)->name, plans[i].name);
    if (i > 0) {
      EXPECT_EQ(ChoosePlan(digits, plans[i - 1].peak_bytes - 1)->name, plans[i].name);
    }
  }
  EXPECT_EQ(ChoosePlan(digits, ~std::uint64_t{0})->name, plans.front().name);
  EXPECT_FALSE(ChoosePlan(digits, LeanestPlan(digits).peak_bytes - 1));
}

// What machines can spare, and the billion digits on each: a machine that
// reports 8 GiB gets a plan that fits in what it spares, with room for the
// system beyond it; 4 GiB is too little; the bounds of the benchmarks
// (4.5 GiB for 10^9, 450 MiB for 10^8) have plans.
TEST(MemoryPlan, MachineSizesAndTheirPlans) {
  struct Case {
    std::uint64_t physical, bound;
  };
  const Case cases[] = {
      {1 * kGiB, 0}, {2 * kGiB, 1 * kGiB}, {8 * kGiB, 6 * kGiB}, {24 * kGiB, 18 * kGiB},
  };
  for (const Case& c : cases) EXPECT_EQ(MachineBound(c.physical), c.bound) << c.physical;

  const std::uint64_t billion = 1000000000;
  const std::optional<MemoryPlan> on8 = ChoosePlan(billion, MachineBound(8 * kGiB));
  ASSERT_TRUE(on8);
  EXPECT_LE(on8->peak_bytes + 64 * kMiB, 6 * kGiB) << on8->name;  // the program's own memory too
  EXPECT_FALSE(ChoosePlan(billion, MachineBound(4 * kGiB)));
  EXPECT_TRUE(ChoosePlan(billion, 4500 * kMiB - 64 * kMiB));
  EXPECT_TRUE(ChoosePlan(100000000, 450 * kMiB - 32 * kMiB));
  // On a large machine the default is the fastest plan.
  EXPECT_EQ(ChoosePlan(billion, MachineBound(24 * kGiB))->name, Plans(billion).front().name);
}

TEST(MemoryPlan, ParsesSizes) {
  const std::pair<const char*, std::uint64_t> good[] = {
      {"4.5G", 4608 * kMiB}, {"4500M", 4500 * kMiB}, {"450MiB", 450 * kMiB},
      {"2g", 2 * kGiB},      {"1024K", 1 * kMiB},    {"1T", 1024 * kGiB},
      {"1073741824", kGiB},  {"512B", 512},          {"0.5GB", 512 * kMiB},
  };
  for (const auto& [text, bytes] : good) EXPECT_EQ(ParseSize(text), bytes) << text;
  for (const char* bad : {"", "G", "4.5", "abc", "-1G", "4.5X", "4,5G", "0", "0.1B", ".5G", "5.G",
                          "1e9", " 4G", "4G ", "99999999999T"})
    EXPECT_FALSE(ParseSize(bad)) << bad;
  EXPECT_EQ(FormatSize(4608 * kMiB), "4.50 GiB");
  EXPECT_EQ(FormatSize(450 * kMiB), "450.0 MiB");
}

}  // namespace
}  // namespace pl::digits
