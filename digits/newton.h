// Quotients and square roots of large GMP integers by Newton iteration.
//
// GMP's own division and square root do not multiply through Multiply
// (multiply.h); these do, so they run on several threads and get faster
// with it. Their results are exact: the same as mpz_tdiv_q and mpz_sqrt.
#pragma once

#include "digits/multiply.h"

#include <gmpxx.h>

#include <cstddef>

namespace pl::digits {

// Divide iterates when the quotient and the divisor both have at least this
// many limbs and the quotient is at most kNewtonQuotientRatio times as long
// as the divisor. GMP is as fast or faster on shorter operands, and on much
// longer quotients, which it divides a divisor's length at a time.
inline constexpr std::size_t kNewtonDivideLimbs = 100000;
inline constexpr std::size_t kNewtonQuotientRatio = 3;

// SquareRoot iterates when the root has at least this many limbs.
inline constexpr std::size_t kNewtonRootLimbs = 100000;

// Whether Divide iterates for a dividend of a_limbs and a divisor of d_limbs.
constexpr bool NewtonDivides(std::size_t a_limbs, std::size_t d_limbs) {
  if (d_limbs < kNewtonDivideLimbs || a_limbs < d_limbs + kNewtonDivideLimbs) return false;
  return a_limbs - d_limbs <= kNewtonQuotientRatio * d_limbs;
}

// Whether SquareRoot iterates for a radicand of x_limbs.
constexpr bool NewtonRoots(std::size_t x_limbs) { return x_limbs >= 2 * kNewtonRootLimbs; }

// q = a / d rounded toward zero, as mpz_tdiv_q (so floor(a / d) for a >= 0
// and d > 0), d != 0, with `workers`. q may alias a or d.
void Divide(mpz_class& q, const mpz_class& a, const mpz_class& d, Workers workers);

// s = floor(sqrt(x)) for x >= 0, with `workers`. s may alias x.
void SquareRoot(mpz_class& s, const mpz_class& x, Workers workers);

// The same for a 2^shift, a >= 0 and d > 0, and x 2^shift, without the
// shifted number written out (half the memory when shift is as long as
// the number). q and s may alias no operand.
void DivideShifted(mpz_class& q, const mpz_class& a, mp_bitcnt_t shift, const mpz_class& d,
                   Workers workers);
void SquareRootShifted(mpz_class& s, const mpz_class& x, mp_bitcnt_t shift, Workers workers);

}  // namespace pl::digits
