// Divide and SquareRoot against GMP's mpz_tdiv_q and mpz_sqrt, on operands
// long enough for the Newton path (checked with NewtonDivides and
// NewtonRoots) and on the short ones that go to GMP.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "digits/newton.h"

namespace pl::digits {
namespace {

constexpr std::size_t kDiv = kNewtonDivideLimbs;
constexpr std::size_t kRoot = kNewtonRootLimbs;

std::size_t Limbs(const mpz_class& x) { return mpz_size(x.get_mpz_t()); }

// A random number of exactly `limbs` limbs.
mpz_class Random(gmp_randclass& rng, std::size_t limbs) {
  mpz_class x = rng.get_z_bits(limbs * GMP_NUMB_BITS);
  mpz_setbit(x.get_mpz_t(), limbs * GMP_NUMB_BITS - 1);
  return x;
}

mpz_class PowerOfTwo(std::size_t bits) {
  mpz_class x;
  mpz_setbit(x.get_mpz_t(), bits);
  return x;
}

// `limbs` limbs of all one bits.
mpz_class AllOnes(std::size_t limbs) { return PowerOfTwo(limbs * GMP_NUMB_BITS) - 1; }

struct DivisionCase {
  std::string name;
  // Whether Divide must take the Newton path.
  bool newton;
  std::function<void(gmp_randclass&, mpz_class& a, mpz_class& d)> make;
};

std::vector<DivisionCase> DivisionCases() {
  return {
      {"random, quotient as long as the divisor", true,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = Random(rng, kDiv + 7);
         a = Random(rng, 2 * kDiv + 20);
       }},
      // The reciprocal's precision exceeds the divisor's length.
      {"quotient the longest that iterates", true,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = Random(rng, kDiv);
         a = Random(rng, (kNewtonQuotientRatio + 1) * kDiv);
       }},
      // Only the divisor's top limbs are read.
      {"divisor much longer than the quotient", true,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = Random(rng, 3 * kDiv);
         a = Random(rng, 4 * kDiv + 3);
       }},
      // The estimate of an exact quotient sits on a whole number, that of
      // one below it just under one: both need the remainder check.
      {"exact multiple", true,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = Random(rng, kDiv + 11);
         a = d * Random(rng, kDiv + 5);
       }},
      {"one below a multiple", true,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = Random(rng, kDiv + 11);
         a = d * Random(rng, kDiv + 5) - 1;
       }},
      {"one below a multiple, divisor longer than the quotient", true,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = Random(rng, 2 * kDiv);
         a = d * Random(rng, kDiv + 1) - 1;
       }},
      {"divisor a power of two", true,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = PowerOfTwo((kDiv + 3) * GMP_NUMB_BITS - 1);
         a = Random(rng, 2 * kDiv + 9);
       }},
      {"divisor all ones", true,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = AllOnes(kDiv + 2);
         a = Random(rng, 2 * kDiv + 9);
       }},
      {"dividend all ones over all ones", true,
       [](gmp_randclass&, mpz_class& a, mpz_class& d) {
         d = AllOnes(kDiv + 2);
         a = AllOnes(2 * kDiv + 5);
       }},
      {"negative dividend", true,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = Random(rng, kDiv + 1);
         a = -Random(rng, 2 * kDiv + 4);
       }},
      {"negative divisor of an exact multiple", true,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = -Random(rng, kDiv + 1);
         a = d * Random(rng, kDiv + 4);
       }},
      {"quotient of one limb", false,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = Random(rng, 2 * kDiv);
         a = d * 0xfedcba9876543210UL + Random(rng, kDiv);
       }},
      {"divisor too short to iterate", false,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = Random(rng, kDiv / 20);
         a = Random(rng, kDiv + 1);
       }},
      {"dividend below the divisor", false,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = Random(rng, kDiv);
         a = d - 1;
       }},
      {"short operands", false,
       [](gmp_randclass& rng, mpz_class& a, mpz_class& d) {
         d = Random(rng, 3);
         a = Random(rng, 7);
       }},
  };
}

TEST(Divide, EqualsGmpForEveryShape) {
  unsigned seed = 1;
  for (const DivisionCase& c : DivisionCases()) {
    gmp_randclass rng(gmp_randinit_mt);
    rng.seed(seed++);
    mpz_class a, d;
    c.make(rng, a, d);
    EXPECT_EQ(NewtonDivides(Limbs(a), Limbs(d)), c.newton) << c.name;
    mpz_class expected;
    mpz_tdiv_q(expected.get_mpz_t(), a.get_mpz_t(), d.get_mpz_t());
    for (unsigned threads : {1u, 2u}) {
      mpz_class q;
      Divide(q, a, d, threads);
      EXPECT_TRUE(q == expected) << c.name << " on " << threads << " threads";
    }
  }
}

TEST(Divide, QuotientMayReplaceEitherOperand) {
  gmp_randclass rng(gmp_randinit_mt);
  rng.seed(5);
  const mpz_class a = Random(rng, 2 * kDiv + 30);
  const mpz_class d = Random(rng, kDiv + 3);
  ASSERT_TRUE(NewtonDivides(Limbs(a), Limbs(d)));
  mpz_class expected;
  mpz_tdiv_q(expected.get_mpz_t(), a.get_mpz_t(), d.get_mpz_t());
  mpz_class x = a;
  Divide(x, x, d, 2);
  EXPECT_TRUE(x == expected);
  mpz_class y = d;
  Divide(y, a, y, 2);
  EXPECT_TRUE(y == expected);
}

TEST(Divide, RefusesZeroDivisor) {
  mpz_class q;
  EXPECT_THROW(Divide(q, mpz_class(5), mpz_class(0), 1), std::domain_error);
}

struct RootCase {
  std::string name;
  bool newton;
  std::function<mpz_class(gmp_randclass&)> make;
};

std::vector<RootCase> RootCases() {
  return {
      {"random, even bit length", true,
       [](gmp_randclass& rng) { return Random(rng, 2 * kRoot + 10); }},
      {"random, odd bit length", true,
       [](gmp_randclass& rng) {
         mpz_class x = Random(rng, 2 * kRoot + 11);
         mpz_clrbit(x.get_mpz_t(), (2 * kRoot + 11) * GMP_NUMB_BITS - 1);
         mpz_setbit(x.get_mpz_t(), (2 * kRoot + 11) * GMP_NUMB_BITS - 2);
         return x;
       }},
      // Perfect squares and their neighbours put the estimate on or next to
      // a whole number.
      {"perfect square", true,
       [](gmp_randclass& rng) {
         const mpz_class r = Random(rng, kRoot + 3);
         return mpz_class(r * r);
       }},
      {"perfect square minus one", true,
       [](gmp_randclass& rng) {
         const mpz_class r = Random(rng, kRoot + 3);
         return mpz_class(r * r - 1);
       }},
      {"next square minus one", true,
       [](gmp_randclass& rng) {
         const mpz_class r = Random(rng, kRoot + 3);
         return mpz_class(r * r + 2 * r);
       }},
      {"power of four", true,
       [](gmp_randclass&) { return PowerOfTwo(2 * kRoot * GMP_NUMB_BITS + 2); }},
      {"odd power of two", true,
       [](gmp_randclass&) { return PowerOfTwo(2 * kRoot * GMP_NUMB_BITS + 1); }},
      {"all ones", true, [](gmp_randclass&) { return AllOnes(2 * kRoot + 1); }},
      // The radicand of the pi computation: 10005 * 4^k.
      {"10005 times a power of four", true,
       [](gmp_randclass&) {
         return mpz_class(10005 * PowerOfTwo(2 * kRoot * GMP_NUMB_BITS + 64));
       }},
      {"short", false, [](gmp_randclass& rng) { return Random(rng, 5); }},
      {"a perfect square of one limb", false, [](gmp_randclass&) { return mpz_class(99980001); }},
  };
}

TEST(SquareRoot, EqualsGmpForEveryShape) {
  unsigned seed = 100;
  for (const RootCase& c : RootCases()) {
    gmp_randclass rng(gmp_randinit_mt);
    rng.seed(seed++);
    const mpz_class x = c.make(rng);
    EXPECT_EQ(NewtonRoots(Limbs(x)), c.newton) << c.name;
    mpz_class expected;
    mpz_sqrt(expected.get_mpz_t(), x.get_mpz_t());
    for (unsigned threads : {1u, 2u}) {
      mpz_class s;
      SquareRoot(s, x, threads);
      EXPECT_TRUE(s == expected) << c.name << " on " << threads << " threads";
    }
  }
}

TEST(SquareRoot, RootMayReplaceTheRadicand) {
  gmp_randclass rng(gmp_randinit_mt);
  rng.seed(7);
  const mpz_class x = Random(rng, 2 * kRoot + 1);
  ASSERT_TRUE(NewtonRoots(Limbs(x)));
  mpz_class expected;
  mpz_sqrt(expected.get_mpz_t(), x.get_mpz_t());
  mpz_class s = x;
  SquareRoot(s, s, 2);
  EXPECT_TRUE(s == expected);
}

TEST(SquareRoot, SmallValues) {
  for (unsigned long v : {0UL, 1UL, 2UL, 3UL, 4UL, 15UL, 16UL, 17UL}) {
    mpz_class s;
    SquareRoot(s, mpz_class(v), 1);
    EXPECT_TRUE(s * s <= v && (s + 1) * (s + 1) > v) << v;
  }
}

// a 2^shift and x 2^shift never written out: the same quotients and roots
// as of the numbers written out, for the cases above whose operands are
// not negative, shifted by less than a limb and by about as much as the
// number is long (the pi computation's Q 2^(b+32) and 10005 4^b). The long
// shifts put the divisor's cut and both branches of the remainder's
// difference above and below the shift.
TEST(ShiftedOperands, EqualsTheNumbersWrittenOut) {
  unsigned seed = 300;
  for (const DivisionCase& c : DivisionCases()) {
    gmp_randclass rng(gmp_randinit_mt);
    rng.seed(seed++);
    mpz_class a, d;
    c.make(rng, a, d);
    if (sgn(a) < 0 || sgn(d) < 0) continue;
    const mp_bitcnt_t half = mpz_sizeinbase(a.get_mpz_t(), 2) / 2;
    for (mp_bitcnt_t shift : {mp_bitcnt_t{13}, half + 32}) {
      // x 2^shift about as long as a: the quotient in the same range.
      const mpz_class x = shift > 13 ? mpz_class(a >> half) : a;
      mpz_class whole, expected, q;
      mpz_mul_2exp(whole.get_mpz_t(), x.get_mpz_t(), shift);
      mpz_tdiv_q(expected.get_mpz_t(), whole.get_mpz_t(), d.get_mpz_t());
      DivideShifted(q, x, shift, d, 2);
      EXPECT_TRUE(q == expected) << c.name << ", shifted by " << shift;
    }
  }
  for (const RootCase& c : RootCases()) {
    gmp_randclass rng(gmp_randinit_mt);
    rng.seed(seed++);
    const mpz_class x = c.make(rng);
    // By one bit (an odd length), and the top 200 bits of x times 4^k.
    for (mp_bitcnt_t shift : {mp_bitcnt_t{1}, mp_bitcnt_t{2 * kRoot * GMP_NUMB_BITS}}) {
      const mpz_class top = shift > 1 ? mpz_class(x >> (mpz_sizeinbase(x.get_mpz_t(), 2) - 200)) : x;
      mpz_class whole, expected, r;
      mpz_mul_2exp(whole.get_mpz_t(), top.get_mpz_t(), shift);
      mpz_sqrt(expected.get_mpz_t(), whole.get_mpz_t());
      SquareRootShifted(r, top, shift, 2);
      EXPECT_TRUE(r == expected) << c.name << ", shifted by " << shift;
    }
  }
  mpz_class q;
  EXPECT_THROW(DivideShifted(q, mpz_class(-1), 5, mpz_class(3), 1), std::domain_error);
  EXPECT_THROW(DivideShifted(q, mpz_class(1), 5, mpz_class(0), 1), std::domain_error);
}

TEST(SquareRoot, RefusesNegative) {
  mpz_class s;
  EXPECT_THROW(SquareRoot(s, mpz_class(-4), 1), std::domain_error);
}

}  // namespace
}  // namespace pl::digits
