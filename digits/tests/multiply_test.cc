#include "digits/multiply.h"
#include "digits/tests/kernels.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Sizes (in limbs) on both sides of the switch from GMP to the transform.
constexpr std::size_t kSizes[] = {1, 2000, 2499, 2500, 25000, 70000};

mpz_class Random(gmp_randclass& rng, std::size_t limbs, bool negative) {
  mpz_class x = rng.get_z_bits(static_cast<mp_bitcnt_t>(limbs * GMP_NUMB_BITS));
  mpz_setbit(x.get_mpz_t(), limbs * GMP_NUMB_BITS - 1);  // exactly `limbs` limbs
  return negative ? mpz_class(-x) : x;
}

// With every transform kernel this processor runs.
TEST(Multiply, EqualsGmpAcrossMethodsSignsAndAliasesWithEveryKernel) {
  gmp_randclass rng(gmp_randinit_default);
  rng.seed(12345);
  for (std::size_t xn : kSizes) {
    for (std::size_t yn : {std::size_t{1}, std::size_t{2500}, xn}) {
      const mpz_class x = Random(rng, xn, xn % 2 == 0);
      const mpz_class y = Random(rng, yn, false);
      const mpz_class want = x * y;
      for (pl::digits::ntt::Kernels k : pl::digits::test::RunnableKernels()) {
        pl::digits::test::ScopedKernel use(k);
        for (unsigned threads : {1u, 2u}) {
          SCOPED_TRACE(testing::Message() << xn << " x " << yn << " limbs, kernel "
                                          << pl::digits::ntt::KernelName(k) << ", threads " << threads);
          mpz_class r;
          pl::digits::Multiply(r, x, y, threads);
          EXPECT_EQ(r, want);
          mpz_class alias = x;  // r is x
          pl::digits::Multiply(alias, alias, y, threads);
          EXPECT_EQ(alias, want);
        }
      }
    }
  }
}

TEST(Square, EqualsGmpAcrossMethodsAndAliases) {
  gmp_randclass rng(gmp_randinit_default);
  rng.seed(777);
  for (std::size_t xn : kSizes) {
    const mpz_class x = Random(rng, xn, xn % 2 == 1);
    const mpz_class want = x * x;
    for (unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << xn << " limbs, threads " << threads);
      mpz_class r;
      pl::digits::Square(r, x, threads);
      EXPECT_EQ(r, want);
      pl::digits::Multiply(r, x, x, threads);  // the same operand twice
      EXPECT_EQ(r, want);
      mpz_class alias = x;
      pl::digits::Square(alias, alias, threads);
      EXPECT_EQ(alias, want);
    }
  }
}

TEST(MultiplyTwo, EqualsTwoProductsForEverySignAndTheAliasesAllowed) {
  gmp_randclass rng(gmp_randinit_default);
  rng.seed(4242);
  // The joint product splits at the sign of a b; the shared transform
  // signs each product itself: every sign combination, b shorter and longer
  // than c. (With the 50-bit primes the first two take the joint product,
  // the last two, of like sizes, the shared transform.)
  struct Sizes {
    std::size_t a, b, c;
  };
  for (const Sizes& n : {Sizes{3000, 4000, 13500}, Sizes{20000, 21000, 22000}, Sizes{5500, 5500, 5500},
                         Sizes{11000, 11000, 10990}}) {
    for (int signs = 0; signs < 8; ++signs) {
      const mpz_class a = Random(rng, n.a, signs & 1);
      const mpz_class b = Random(rng, n.b, signs & 2);
      const mpz_class c = Random(rng, n.c, signs & 4);
      const mpz_class want_ab = a * b, want_ac = a * c;
      for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << n.a << " limbs, signs " << signs << ", threads " << threads);
        mpz_class ab, ac;
        pl::digits::MultiplyTwo(ab, ac, a, b, c, threads);
        EXPECT_EQ(ab, want_ab);
        EXPECT_EQ(ac, want_ac);
        mpz_class x = a, y = b, z = c;  // ab is b, ac is c
        pl::digits::MultiplyTwo(y, z, x, y, z, threads);
        EXPECT_EQ(y, want_ab);
        EXPECT_EQ(z, want_ac);
        x = a, y = b, z = c;  // ac is a
        pl::digits::MultiplyTwo(ab, x, x, y, z, threads);
        EXPECT_EQ(ab, want_ab);
        EXPECT_EQ(x, want_ac);
      }
    }
  }
  // b = -2^k: a b is negative with all its low limbs zero.
  const mpz_class a = Random(rng, 20000, false);
  mpz_class b = 1;
  mpz_mul_2exp(b.get_mpz_t(), b.get_mpz_t(), 20000 * 64);
  b = -b;
  const mpz_class c = Random(rng, 15000, true);
  mpz_class ab, ac;
  pl::digits::MultiplyTwo(ab, ac, a, b, c, 2);
  EXPECT_EQ(ab, a * b);
  EXPECT_EQ(ac, a * c);
}

// Bits [lo, hi) of the product, as the conversion to decimal asks for
// them: a long fraction times a power of ten, hi far below the product's
// top. Also products whose low bits are all zero, where the part that
// wraps around cannot be told apart and the whole product must decide.
// With every transform kernel this processor runs (the product modulo
// 2^W - 1 is a cyclic convolution of the whole transform length).
TEST(ProductBits, EqualsTheBitsOfTheWholeProductWithEveryKernel) {
  gmp_randclass rng(gmp_randinit_default);
  rng.seed(11);
  struct Case {
    std::size_t x_limbs, y_limbs;
    mp_bitcnt_t lo, hi;
    bool ones;
  };
  const Case cases[] = {
      {40000, 20000, 1500000, 40000 * 64, false},  // the conversion's shape
      {40000, 20000, 1500000, 40000 * 64, true},   // all ones: long carries
      {30000, 30000, 1900000, 2000000, false},     // a narrow window
      {30000, 12000, 0, 30000 * 64, false},        // from bit 0: the whole product decides
      {2000, 1500, 1000, 100000, false},           // small: GMP
      {40000, 20000, 3000000, 4000000, false},     // hi past the product's top
  };
  for (const Case& c : cases) {
    mpz_class x = Random(rng, c.x_limbs, false), y = Random(rng, c.y_limbs, false);
    if (c.ones) {
      x = 0, y = 0;
      mpz_setbit(x.get_mpz_t(), c.x_limbs * 64);
      mpz_setbit(y.get_mpz_t(), c.y_limbs * 64);
      x -= 1, y -= 1;
    }
    // Bits [lo, hi) of the whole product.
    auto bits_of = [&](mpz_class product) {
      mpz_tdiv_r_2exp(product.get_mpz_t(), product.get_mpz_t(), c.hi);
      mpz_tdiv_q_2exp(product.get_mpz_t(), product.get_mpz_t(), c.lo);
      return product;
    };
    // x 2^(lo + 64) y has no bits below lo + 64 at all.
    mpz_class shifted;
    mpz_mul_2exp(shifted.get_mpz_t(), x.get_mpz_t(), c.lo + 64);
    const mpz_class want = bits_of(x * y), want_shifted = bits_of(shifted * y);
    for (pl::digits::ntt::Kernels k : pl::digits::test::RunnableKernels()) {
      pl::digits::test::ScopedKernel use(k);
      SCOPED_TRACE(testing::Message() << c.x_limbs << " x " << c.y_limbs << ", bits " << c.lo << ".."
                                      << c.hi << ", kernel " << pl::digits::ntt::KernelName(k));
      mpz_class got;
      pl::digits::ProductBits(got, x, y, c.lo, c.hi, 2);
      EXPECT_EQ(got, want);
      pl::digits::ProductBits(got, shifted, y, c.lo, c.hi, 2);
      EXPECT_EQ(got, want_shifted) << "low bits zero";
    }
  }
}

// Products under a limit of transform buffers are cut into pieces: every
// shape (balanced, unbalanced, a square, pieces of GMP's size, a limit so
// small that the pieces go down to GMP's), every sign and the aliases give
// the product done whole. ProductCost says what the cut costs.
TEST(Multiply, CutIntoPiecesUnderABufferLimitEqualsTheWholeProduct) {
  gmp_randclass rng(gmp_randinit_default);
  rng.seed(99);
  struct Case {
    std::size_t xn, yn;
    std::size_t divisor;  // the limit: the whole product's buffers divided by this
    bool costlier;        // more work than whole (not so where pieces pad less)
  };
  const Case cases[] = {
      {30000, 30000, 2, true},   // each side in halves
      {60000, 7000, 4, false},   // the long side in pieces
      {7000, 60000, 4, false},
      {20001, 20001, 3, false},  // pieces of unequal length
      {9000, 9000, 64, true},    // pieces down to GMP's own
  };
  for (const Case& c : cases) {
    for (bool square : {false, true}) {
      if (square && c.xn != c.yn) continue;
      const mpz_class x = Random(rng, c.xn, c.xn % 2 == 0);
      const mpz_class y = square ? x : Random(rng, c.yn, true);
      const mpz_class want = x * y;
      const std::size_t limit = pl::digits::ntt::BufferBytes(c.xn, c.yn, false) / c.divisor;
      SCOPED_TRACE(testing::Message() << c.xn << " x " << c.yn << (square ? " (square)" : "")
                                      << " under " << limit << " bytes");
      if (c.costlier) {
        EXPECT_GT(pl::digits::ProductCost(c.xn, c.yn, limit), 1.0);
      }
      pl::digits::ntt::BufferPool pool(0);
      const pl::digits::Workers workers(2, &pool, limit);
      // (EXPECT_TRUE: a failure would print numbers of a million digits.)
      mpz_class r;
      pl::digits::Multiply(r, x, square ? x : y, workers);
      EXPECT_TRUE(r == want);
      mpz_class alias = x;
      pl::digits::Multiply(alias, alias, square ? alias : y, workers);
      EXPECT_TRUE(alias == want);
      // Without a pool, and one thread.
      pl::digits::Multiply(r, x, y, pl::digits::Workers(1, nullptr, limit));
      EXPECT_TRUE(r == want);
    }
  }
  EXPECT_EQ(pl::digits::ProductCost(30000, 30000, 0), 1.0);
  EXPECT_EQ(pl::digits::ProductCost(30000, 30000, std::size_t{1} << 30), 1.0);
}

// The high part of a product: exact or one below, whole or cut into pieces
// (then the pieces far below bit lo are left out); x all ones makes every
// left-out piece as large as it can be.
TEST(MultiplyHigh, IsTheQuotientOrOneBelow) {
  gmp_randclass rng(gmp_randinit_default);
  rng.seed(5);
  for (bool ones : {false, true}) {
    for (std::size_t limit : {std::size_t{0}, std::size_t{2} << 20}) {
      mpz_class x = Random(rng, 30000, false), y = Random(rng, 30000, false);
      if (ones) {
        x = 0;
        mpz_setbit(x.get_mpz_t(), 30000 * 64);
        x -= 1;
      }
      for (mp_bitcnt_t lo : {mp_bitcnt_t{0}, mp_bitcnt_t{100}, mp_bitcnt_t{30000 * 64 + 37}}) {
        mpz_class want = x * y;
        mpz_tdiv_q_2exp(want.get_mpz_t(), want.get_mpz_t(), lo);
        mpz_class got;
        pl::digits::MultiplyHigh(got, x, y, lo, pl::digits::Workers(2, nullptr, limit));
        EXPECT_TRUE(got == want || got + 1 == want)
            << "limit " << limit << ", lo " << lo << (ones ? ", all ones" : "");
      }
    }
  }
}

// ProductBits under a buffer limit: the pieces above bit hi are left out,
// the bits asked for are those of the whole product.
TEST(ProductBits, CutIntoPiecesUnderABufferLimit) {
  gmp_randclass rng(gmp_randinit_default);
  rng.seed(12);
  const mpz_class x = Random(rng, 40000, false), y = Random(rng, 20000, false);
  for (mp_bitcnt_t hi : {mp_bitcnt_t{40000 * 64}, mp_bitcnt_t{50000 * 64 + 7}}) {
    const mp_bitcnt_t lo = 1500000;
    mpz_class want = x * y;
    mpz_tdiv_r_2exp(want.get_mpz_t(), want.get_mpz_t(), hi);
    mpz_tdiv_q_2exp(want.get_mpz_t(), want.get_mpz_t(), lo);
    mpz_class got;
    pl::digits::ProductBits(got, x, y, lo, hi, pl::digits::Workers(2, nullptr, std::size_t{2} << 20));
    EXPECT_TRUE(got == want) << "hi " << hi;
  }
}

}  // namespace
