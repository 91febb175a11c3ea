#include "digits/ntt.h"
#include "digits/tests/kernels.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

using pl::digits::ntt::Kernels;
using pl::digits::test::RunnableKernels;

enum class Fill { kRandom, kOnes, kSparse };

std::vector<std::uint64_t> Limbs(std::size_t n, Fill fill, gmp_randstate_t rng) {
  std::vector<std::uint64_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (fill) {
      case Fill::kRandom:
        v[i] = (std::uint64_t{gmp_urandomb_ui(rng, 32)} << 32) | gmp_urandomb_ui(rng, 32);
        break;
      case Fill::kOnes:  // every coefficient at its largest: the bound of the modulus
        v[i] = ~std::uint64_t{0};
        break;
      case Fill::kSparse:  // carries that run far
        v[i] = (i == 0 || i + 1 == n) ? 1 : 0;
        break;
    }
  }
  return v;
}

struct Case {
  std::size_t xn, yn;
  Fill fill;
  bool square;
};

class NttMultiply : public ::testing::TestWithParam<Case> {};

TEST_P(NttMultiply, MatchesGmp) {
  const Case c = GetParam();
  gmp_randstate_t rng;
  gmp_randinit_default(rng);
  gmp_randseed_ui(rng, static_cast<unsigned long>(c.xn * 7919 + c.yn));
  const auto x = Limbs(c.xn, c.fill, rng);
  const auto y = c.square ? x : Limbs(c.yn, c.fill, rng);
  const std::size_t yn = c.square ? c.xn : c.yn;
  gmp_randclear(rng);

  std::vector<std::uint64_t> want(c.xn + yn);
  if (c.xn >= yn)
    mpn_mul(want.data(), x.data(), static_cast<mp_size_t>(c.xn), y.data(), static_cast<mp_size_t>(yn));
  else
    mpn_mul(want.data(), y.data(), static_cast<mp_size_t>(yn), x.data(), static_cast<mp_size_t>(c.xn));

  for (Kernels k : RunnableKernels()) {
    for (unsigned threads : {1u, 3u}) {
      std::vector<std::uint64_t> got(c.xn + yn, 0xdeadbeef);
      const std::uint64_t* yp = c.square ? x.data() : y.data();
      pl::digits::ntt::Multiply(got.data(), x.data(), c.xn, yp, yn, threads, k);
      ASSERT_EQ(got, want) << "kernel " << pl::digits::ntt::KernelName(k) << ", threads "
                           << threads;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, NttMultiply,
    ::testing::Values(
        // The smallest transform, and unbalanced operands.
        Case{1, 1, Fill::kRandom, false}, Case{3, 1, Fill::kOnes, false},
        Case{1, 700, Fill::kRandom, false}, Case{1000, 37, Fill::kRandom, false},
        // Products just below and above a power-of-two transform length,
        // and lengths three times a power of two (a radix-3 column stage).
        Case{511, 512, Fill::kRandom, false}, Case{512, 513, Fill::kRandom, false},
        Case{186, 186, Fill::kOnes, false}, Case{24000, 23000, Fill::kRandom, false},
        Case{4096, 4096, Fill::kOnes, false}, Case{5000, 20001, Fill::kSparse, false},
        // Squares take the one-transform path.
        Case{777, 777, Fill::kRandom, true}, Case{65536, 65536, Fill::kOnes, true},
        // The portable kernel's two primes below 2^62 at the bound of the
        // coefficient size: the largest all-ones operands whose coefficients
        // of 58 and of 55 bits stay below p1 p2 (by 0.8 % and by 0.02 % of
        // it), and the first ones at which such coefficients would reach
        // p1 p2 (256 and 16384 whole chunks), so the chunks must narrow.
        Case{231, 231, Fill::kOnes, true}, Case{232, 232, Fill::kOnes, false},
        Case{14078, 14078, Fill::kOnes, false}, Case{14080, 14080, Fill::kOnes, true},
        // Large enough for many row groups and column blocks per thread.
        Case{150000, 120000, Fill::kRandom, false}, Case{300000, 300000, Fill::kOnes, false}));

// Two products with one operand transformed once: each equals GMP's with
// every kernel, whichever of the other two operands is the longer (the
// layout is the longer product's), at the coefficient bound (all ones), on
// lengths of both kinds, and with the passes spread over threads.
TEST(NttMultiplyTwo, BothProductsMatchGmp) {
  gmp_randstate_t rng;
  gmp_randinit_default(rng);
  gmp_randseed_ui(rng, 123);
  struct Case {
    std::size_t xn, yn, zn;
    Fill fill;
  };
  for (const Case& c : {Case{1, 1, 1, Fill::kRandom}, Case{700, 3, 1200, Fill::kRandom},
                        Case{5000, 20001, 300, Fill::kSparse}, Case{4096, 4096, 4096, Fill::kOnes},
                        Case{60000, 45000, 59000, Fill::kRandom}}) {
    const auto x = Limbs(c.xn, c.fill, rng), y = Limbs(c.yn, c.fill, rng), z = Limbs(c.zn, c.fill, rng);
    std::vector<std::uint64_t> want_y(c.xn + c.yn), want_z(c.xn + c.zn);
    auto gmp = [](std::uint64_t* r, const std::vector<std::uint64_t>& u, const std::vector<std::uint64_t>& v) {
      const auto& [l, s] = u.size() >= v.size() ? std::tie(u, v) : std::tie(v, u);
      mpn_mul(r, l.data(), static_cast<mp_size_t>(l.size()), s.data(), static_cast<mp_size_t>(s.size()));
    };
    gmp(want_y.data(), x, y);
    gmp(want_z.data(), x, z);
    for (Kernels k : RunnableKernels()) {
      for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << "kernel " << pl::digits::ntt::KernelName(k) << ", " << c.xn << " x "
                                        << c.yn << " and " << c.zn << ", threads " << threads);
        std::vector<std::uint64_t> got_y(c.xn + c.yn, 0xdeadbeef), got_z(c.xn + c.zn, 0xdeadbeef);
        pl::digits::ntt::MultiplyTwo(got_y.data(), got_z.data(), x.data(), c.xn, y.data(), c.yn, z.data(), c.zn,
                                     threads, k);
        EXPECT_EQ(got_y, want_y);
        EXPECT_EQ(got_z, want_z);
      }
    }
  }
  gmp_randclear(rng);
}

// The cyclic product modulo 2^W - 1 (what ProductBits shortens its
// products with): with every kernel it is x y modulo 2^W - 1 for the W of
// that kernel's transforms, and kernels with the same W (the same primes)
// give the same limbs. Lengths of both kinds: 3 2^j and 2^k.
TEST(NttMultiplyWrapped, EveryKernelIsCongruentToTheProductAndTheSameWhereTheTransformIs) {
  gmp_randstate_t rng;
  gmp_randinit_default(rng);
  gmp_randseed_ui(rng, 99);
  struct Case {
    std::size_t xn, yn;
    std::uint64_t min_bits;
  };
  for (const Case& c : {Case{40000, 20000, 2500000}, Case{30000, 30000, 3500000}, Case{3000, 2900, 200000}}) {
    const auto x = Limbs(c.xn, Fill::kRandom, rng), y = Limbs(c.yn, Fill::kOnes, rng);
    mpz_t xz, yz, product, m, want, got;
    mpz_inits(xz, yz, product, m, want, got, nullptr);
    mpz_import(xz, c.xn, -1, 8, 0, 0, x.data());
    mpz_import(yz, c.yn, -1, 8, 0, 0, y.data());
    mpz_mul(product, xz, yz);
    std::map<std::uint64_t, std::vector<std::uint64_t>> by_bits;  // the first result for each W
    for (Kernels k : RunnableKernels()) {
      SCOPED_TRACE(testing::Message() << "kernel " << pl::digits::ntt::KernelName(k) << ", " << c.xn
                                      << " x " << c.yn);
      const pl::digits::ntt::Wrap wrap = pl::digits::ntt::WrapFor(c.xn, c.yn, c.min_bits, k);
      EXPECT_GE(wrap.bits, c.min_bits);
      std::vector<std::uint64_t> r(wrap.limbs, 0xdeadbeef);
      pl::digits::ntt::MultiplyWrapped(r.data(), wrap, x.data(), c.xn, y.data(), c.yn, 2, k);
      const auto [first, fresh] = by_bits.emplace(wrap.bits, r);
      if (!fresh) {
        EXPECT_EQ(r, first->second);
      }
      // x y mod 2^W - 1, and the kernel's result reduced the same way.
      mpz_set_ui(m, 0);
      mpz_setbit(m, wrap.bits);
      mpz_sub_ui(m, m, 1);
      mpz_mod(want, product, m);
      mpz_import(got, r.size(), -1, 8, 0, 0, r.data());
      mpz_mod(got, got, m);
      EXPECT_EQ(mpz_cmp(got, want), 0);
    }
    mpz_clears(xz, yz, product, m, want, got, nullptr);
  }
  gmp_randclear(rng);
}

// Asking for a kernel this processor cannot run is an error, not a crash.
TEST(NttKernels, TheBestIsTheFastestTheProcessorRunsAndOthersAreRefused) {
  using pl::digits::ntt::BestKernel;
  using pl::digits::ntt::Processor;
  EXPECT_EQ(BestKernel(Processor{false, false}), Kernels::kPortable);
  for (Kernels k : {Kernels::kAvx512, Kernels::kAvx2, Kernels::kPortable}) {
    EXPECT_EQ(pl::digits::ntt::KernelNamed(pl::digits::ntt::KernelName(k)), k);
    EXPECT_EQ(pl::digits::ntt::CanRun(k, Processor{false, false}), k == Kernels::kPortable);
  }
  EXPECT_FALSE(pl::digits::ntt::KernelNamed("best"));
  const auto runnable = RunnableKernels();
  EXPECT_EQ(BestKernel(pl::digits::ntt::ThisProcessor()), runnable.front());
  for (Kernels k : {Kernels::kAvx512, Kernels::kAvx2}) {
    if (pl::digits::ntt::CanRun(k, pl::digits::ntt::ThisProcessor())) continue;
    std::uint64_t one = 1, r[2];
    EXPECT_THROW(pl::digits::ntt::Multiply(r, &one, 1, &one, 1, 1, k), std::invalid_argument);
    EXPECT_THROW(pl::digits::ntt::ChooseKernel(k), std::invalid_argument);
  }
}

// Buffers come back from the pool with the data of the product before;
// every product must come out right all the same, and the pool must hold
// no more idle memory than its limit.
TEST(BufferPool, ReusedBuffersGiveTheSameProductsWithinTheLimit) {
  gmp_randstate_t rng;
  gmp_randinit_default(rng);
  gmp_randseed_ui(rng, 17);
  const std::size_t limit = std::size_t{256} << 10;
  pl::digits::ntt::BufferPool pool(limit);
  // The same lengths again and again, a square among them, more buffers
  // than the limit holds, and a product too large to keep buffers for.
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {3000, 2000}, {2500, 2500}, {3000, 2000}, {1200, 1200}, {3000, 2000}, {70000, 70000}, {3000, 2000}};
  for (const auto& [xn, yn] : sizes) {
    const auto x = Limbs(xn, Fill::kRandom, rng);
    const auto y = Limbs(yn, Fill::kOnes, rng);
    const bool square = xn == 1200;
    const std::uint64_t* yp = square ? x.data() : y.data();
    const std::size_t n = square ? xn : yn;
    std::vector<std::uint64_t> want(xn + n), got(xn + n);
    mpn_mul(want.data(), x.data(), static_cast<mp_size_t>(xn), yp, static_cast<mp_size_t>(n));
    pl::digits::ntt::Multiply(got.data(), x.data(), xn, yp, n, 2, Kernels::kBest, &pool);
    ASSERT_EQ(got, want) << xn << " x " << n;
    if (xn == 70000)
      EXPECT_EQ(pool.idle_bytes(), 0u);
    else
      EXPECT_GT(pool.idle_bytes(), 0u);
    EXPECT_LE(pool.idle_bytes(), limit);
  }
  pool.Clear();
  EXPECT_EQ(pool.idle_bytes(), 0u);
  gmp_randclear(rng);
}

}  // namespace
