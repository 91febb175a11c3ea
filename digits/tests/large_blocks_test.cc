// The cache of large blocks: contents kept across growing and shrinking,
// freed blocks reused within the limits, and GMP's numbers living in it.
#include "digits/large_blocks.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace pl::digits {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

void Fill(void* p, std::size_t bytes, unsigned char seed) {
  auto* b = static_cast<unsigned char*>(p);
  for (std::size_t i = 0; i < bytes; i += 4093) b[i] = static_cast<unsigned char>(seed + i / 4093);
}
bool Holds(const void* p, std::size_t bytes, unsigned char seed) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < bytes; i += 4093)
    if (b[i] != static_cast<unsigned char>(seed + i / 4093)) return false;
  return true;
}

// Blocks small and huge-paged, grown and shrunk across the 8 MiB line,
// keep what they hold.
TEST(LargeBlocks, ResizeKeepsTheContents) {
  LargeBlocks blocks;
  const std::size_t sizes[] = {300 << 10, 5 * kMiB, 12 * kMiB, 40 * kMiB, 9 * kMiB, 1 * kMiB};
  void* p = blocks.Allocate(sizes[0]);
  Fill(p, sizes[0], 7);
  std::size_t have = sizes[0];
  for (std::size_t next : sizes) {
    p = blocks.Resize(p, next);
    EXPECT_TRUE(Holds(p, std::min(have, next), 7)) << have << " -> " << next;
    Fill(p, next, 7);
    have = next;
  }
  EXPECT_TRUE(blocks.Owns(p));
  blocks.Free(p);
  EXPECT_FALSE(blocks.Owns(p));
}

// A freed block waits idle and serves the next request, smaller or larger
// (its tail left idle as a block of its own, or idle blocks moved
// together); idle blocks stay within the idle limit, and go back before
// fresh pages would pass the total.
TEST(LargeBlocks, ReusesFreedBlocksWithinTheLimits) {
  LargeBlocks blocks;
  blocks.SetLimits(64 * kMiB, 0);
  void* a = blocks.Allocate(32 * kMiB);
  Fill(a, 32 * kMiB, 1);
  blocks.Free(a);
  EXPECT_EQ(blocks.usage().live, 0u);
  EXPECT_EQ(blocks.usage().idle, 32 * kMiB);

  void* b = blocks.Allocate(20 * kMiB);  // the idle block's head
  EXPECT_EQ(b, a);
  EXPECT_TRUE(Holds(b, 20 * kMiB, 1));  // the same pages, not fresh ones
  EXPECT_EQ(blocks.usage().idle, 12 * kMiB);
  EXPECT_EQ(blocks.usage().live, 20 * kMiB);
  blocks.Free(b);
  // Both idle blocks, the larger first, moved together; fresh pages after.
  void* c = blocks.Allocate(48 * kMiB);
  EXPECT_EQ(blocks.usage().idle, 0u);
  EXPECT_EQ(blocks.usage().live, 48 * kMiB);
  EXPECT_TRUE(Holds(c, 32 * kMiB, 1));  // a's pages, in a's order
  Fill(c, 48 * kMiB, 3);
  EXPECT_TRUE(Holds(c, 48 * kMiB, 3));

  // Idle beyond the idle limit goes back at once.
  void* d = blocks.Allocate(40 * kMiB);
  blocks.Free(c);
  blocks.Free(d);
  EXPECT_LE(blocks.usage().idle, 64 * kMiB);

  // A total of 100 MiB: 60 MiB in use, 40 idle; a fresh 50 MiB block
  // cannot come from idle ones of the right size, so they go back first.
  blocks.ReleaseIdle();
  blocks.SetLimits(100 * kMiB, 100 * kMiB);
  blocks.ResetPeak();
  void* e = blocks.Allocate(60 * kMiB);
  void* f = blocks.Allocate(40 * kMiB);
  blocks.Free(f);
  EXPECT_EQ(blocks.usage().idle, 40 * kMiB);
  void* g = blocks.Allocate(30 * kMiB);  // the idle one's head
  void* h = blocks.Allocate(10 * kMiB);  // its tail
  EXPECT_LE(blocks.usage().live + blocks.usage().idle, 100 * kMiB);
  blocks.Free(g);
  blocks.Free(h);
  void* i = blocks.Allocate(39 * kMiB);
  EXPECT_LE(blocks.usage().peak, 100 * kMiB);
  for (void* q : {e, i}) blocks.Free(q);
  blocks.ReleaseIdle();
  EXPECT_EQ(blocks.usage().idle, 0u);
}

// Blocks made of the pieces of others, which the system keeps as several
// mappings: they grow (moved piece by piece), shrink, are freed and serve
// again in other orders, and hold what was written to them throughout.
TEST(LargeBlocks, BlocksOfMovedPiecesKeepTheirContents) {
  LargeBlocks blocks;
  blocks.SetLimits(512 * kMiB, 0);
  // Idle blocks of several sizes, from separate mappings, small and huge.
  std::vector<void*> seeds;
  for (std::size_t mib : {3, 10, 1, 17, 6}) seeds.push_back(blocks.Allocate(mib * kMiB));
  for (void* q : seeds) blocks.Free(q);

  void* a = blocks.Allocate(30 * kMiB);  // 17 + 10 + 3 of them
  Fill(a, 30 * kMiB, 11);
  void* b = blocks.Allocate(5 * kMiB);  // the 6, split
  Fill(b, 5 * kMiB, 12);
  a = blocks.Resize(a, 45 * kMiB);  // moved, with the rest after it
  EXPECT_TRUE(Holds(a, 30 * kMiB, 11));
  Fill(a, 45 * kMiB, 13);
  a = blocks.Resize(a, 25 * kMiB);  // its tail, pieces and all, idle
  EXPECT_TRUE(Holds(a, 25 * kMiB, 13));
  blocks.Free(b);
  void* c = blocks.Allocate(21 * kMiB);  // the tail and b, together
  Fill(c, 21 * kMiB, 14);
  a = blocks.Resize(a, 70 * kMiB);
  EXPECT_TRUE(Holds(a, 25 * kMiB, 13));
  EXPECT_TRUE(Holds(c, 21 * kMiB, 14));
  blocks.Free(c);
  c = blocks.Resize(blocks.Allocate(1 * kMiB), 20 * kMiB);
  Fill(c, 20 * kMiB, 15);
  a = blocks.Resize(a, 90 * kMiB);
  EXPECT_TRUE(Holds(a, 25 * kMiB, 13));
  EXPECT_TRUE(Holds(c, 20 * kMiB, 15));
  blocks.ReleaseIdle();  // grown with nothing idle: fresh pages after it
  a = blocks.Resize(a, 100 * kMiB);
  EXPECT_TRUE(Holds(a, 25 * kMiB, 13));
  for (void* q : {a, c}) blocks.Free(q);
  EXPECT_EQ(blocks.usage().live, 0u);
  blocks.ReleaseIdle();
  EXPECT_EQ(blocks.usage().idle, 0u);
}

// GMP's large numbers live in the process's cache, through growth (a
// product, a shift) and shrinking, and small ones stay with malloc; the
// values come out right.
TEST(LargeBlocks, CarriesGmpNumbers) {
  UseLargeBlocksForGmp();
  UseLargeBlocksForGmp();  // again: no harm
  LargeBlocks& blocks = LargeBlocks::Instance();
  mpz_class x = 3;
  mpz_pow_ui(x.get_mpz_t(), x.get_mpz_t(), 2000000);  // about 400 KB
  EXPECT_TRUE(blocks.Owns(mpz_limbs_read(x.get_mpz_t())));
  mpz_class y = x * x;
  mpz_class z;
  mpz_ui_pow_ui(z.get_mpz_t(), 3, 4000000);
  EXPECT_EQ(y, z);
  mpz_mul_2exp(y.get_mpz_t(), y.get_mpz_t(), 80000000);  // grown past 8 MiB
  mpz_tdiv_q_2exp(y.get_mpz_t(), y.get_mpz_t(), 80000000);
  EXPECT_EQ(y, z);
  mpz_realloc2(y.get_mpz_t(), 64);  // small again: to malloc, value 0 kept
  y = 12345;
  EXPECT_FALSE(blocks.Owns(mpz_limbs_read(y.get_mpz_t())));
  mpz_realloc2(y.get_mpz_t(), 8 << 20);  // and large again
  EXPECT_EQ(y, 12345);
  EXPECT_TRUE(blocks.Owns(mpz_limbs_read(y.get_mpz_t())));
}

}  // namespace
}  // namespace pl::digits
