#include "digits/newton.h"

#include "digits/multiply.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

// Both operations follow the same plan. A fixed-point reciprocal (or inverse
// square root) is refined by Newton's method from a short one computed by
// GMP, doubling its precision at every step; each step reads only as many
// top bits of the operand as its precision needs. It is carried to about
// half the result's length only: the operand times it gives the result's
// top half, and the remainder of that half times it again gives the rest
// (Karp and Markstein's finish), to kGuard bits below the unit. The error
// bounds below keep that estimate within 4 units of its last bit of the
// true value, so when those kGuard bits are not within a margin of a whole
// number the floor is already exact; otherwise (exact quotients, perfect
// squares and their neighbours) a full remainder decides it.

namespace pl::digits {
namespace {

// Fraction bits of the final estimate.
constexpr mp_bitcnt_t kGuard = GMP_NUMB_BITS;
static_assert(kGuard == 64, "the fraction of the estimate is read as one limb");

// Estimates whose fraction is this close to a whole number get a remainder
// check (the error bound is 4).
constexpr mp_limb_t kMargin = 256;

// Extra bits of the operand read at every step beyond the step's precision.
constexpr mp_bitcnt_t kStepGuard = 32;

// Below this precision the starting value comes from GMP.
constexpr mp_bitcnt_t kStartBits = 8192 * GMP_NUMB_BITS;

std::size_t Limbs(const mpz_class& x) { return mpz_size(x.get_mpz_t()); }

// Bit length of x > 0.
mp_bitcnt_t Bits(const mpz_class& x) { return mpz_sizeinbase(x.get_mpz_t(), 2); }

// floor(x / 2^k).
mpz_class Shifted(const mpz_class& x, mp_bitcnt_t k) {
  mpz_class r;
  mpz_fdiv_q_2exp(r.get_mpz_t(), x.get_mpz_t(), k);
  return r;
}

// 2^k.
mpz_class Power(mp_bitcnt_t k) {
  mpz_class r;
  mpz_setbit(r.get_mpz_t(), k);
  return r;
}

// x 2^shift, x >= 0, without its low zeros in memory: the operands of the
// pi computation are such (Q 2^(b+32), 10005 4^b), and written out they
// would take twice the memory of the numbers that matter.
struct Scaled {
  const mpz_class& x;
  mp_bitcnt_t shift = 0;
};

mp_bitcnt_t Bits(const Scaled& a) { return sgn(a.x) == 0 ? 0 : Bits(a.x) + a.shift; }

// floor(a / 2^k).
mpz_class Shifted(const Scaled& a, mp_bitcnt_t k) {
  if (k >= a.shift) return Shifted(a.x, k - a.shift);
  mpz_class r;
  mpz_mul_2exp(r.get_mpz_t(), a.x.get_mpz_t(), a.shift - k);
  return r;
}

// floor(a / 2^k) as a Scaled: a's own x with less shift where its zeros
// allow, else written into `store`.
Scaled ShiftedDown(const Scaled& a, mp_bitcnt_t k, mpz_class& store) {
  if (k <= a.shift) return Scaled{a.x, a.shift - k};
  store = Shifted(a.x, k - a.shift);
  return Scaled{store, 0};
}

// a written out (for the rare remainder checks).
mpz_class Whole(const Scaled& a) { return Shifted(a, 0); }

// floor((a - e 2^k) / 2^t), e >= 0, without a or e 2^k written out where
// it can be helped; e is used up (its memory goes as soon as it can).
mpz_class FloorDifference(const Scaled& a, mpz_class e, mp_bitcnt_t k, mp_bitcnt_t t) {
  mpz_class r;
  if (k >= t) {
    // floor(a / 2^t) - e 2^(k-t), exactly.
    mpz_mul_2exp(e.get_mpz_t(), e.get_mpz_t(), k - t);
    r = Shifted(a, t);
    r -= e;
    return r;
  }
  if (t <= a.shift) {
    // a / 2^t = x 2^(shift-t) is whole: less the ceiling of e / 2^(t-k).
    mpz_class ec;
    mpz_cdiv_q_2exp(ec.get_mpz_t(), e.get_mpz_t(), t - k);
    Release(e);
    mpz_mul_2exp(r.get_mpz_t(), a.x.get_mpz_t(), a.shift - t);
    r -= ec;
    return r;
  }
  // With a = h 2^k + l (0 <= l < 2^k): floor((h - e) / 2^(t-k)), since the
  // low part l never reaches a whole unit of 2^k.
  r = Shifted(a, k);
  r -= e;
  Release(e);
  mpz_fdiv_q_2exp(r.get_mpz_t(), r.get_mpz_t(), t - k);
  return r;
}

// The precisions of the Newton steps that end at p, from the first step's to
// p, and (in front) the starting precision. Each is a little more than half
// the next, so that the quadratic error of a step stays far below its unit.
std::vector<mp_bitcnt_t> Precisions(mp_bitcnt_t p) {
  std::vector<mp_bitcnt_t> steps{p};
  while (steps.back() > kStartBits) steps.push_back((steps.back() + 1) / 2 + 6);
  std::reverse(steps.begin(), steps.end());
  return steps;
}

// r = x * y, multiplying only what lies above the low zero bits of x and y:
// operands such as 10005 * 4^k are one limb long there.
void MultiplyTrimmed(mpz_class& r, const mpz_class& x, const mpz_class& y, Workers workers) {
  const mp_bitcnt_t zx = x == 0 ? 0 : mpz_scan1(x.get_mpz_t(), 0);
  const mp_bitcnt_t zy = y == 0 ? 0 : mpz_scan1(y.get_mpz_t(), 0);
  if (zx < GMP_NUMB_BITS && zy < GMP_NUMB_BITS) {
    Multiply(r, x, y, workers);
    return;
  }
  const mpz_class xs = Shifted(x, zx);
  const mpz_class ys = Shifted(y, zy);
  Multiply(r, xs, ys, workers);
  mpz_mul_2exp(r.get_mpz_t(), r.get_mpz_t(), zx + zy);
}

// Y with |Y - 2^p / delta| < 1.5, where delta = d / 2^m in [1/2, 1) and m is
// the bit length of d > 0.
//
// Step from precision h to H < 2h - 10: with delta_t, the top bits of delta
// (an error below 2^-(H + kStepGuard)), and y = Y / 2^h,
//   e = 1 - delta_t y,  y' = y + y e,  so that  1 - delta_t y' = e^2,
// and the error of y' is about 2 e^2 + 4 * 2^-(H + kStepGuard), a small part
// of 2^-H. E = e 2^(h + t) is exact; it is cut by k bits before it multiplies
// Y (an error of a quarter unit of 2^-H), and the product is floored (one
// unit).
mpz_class Reciprocal(const mpz_class& d, mp_bitcnt_t p, Workers workers) {
  const mp_bitcnt_t m = Bits(d);
  const std::vector<mp_bitcnt_t> steps = Precisions(p);

  // Start: floor(2^(h + t) / dt), dt the top t bits of d: errors of one unit
  // (the floor) and 4 * 2^(h - t) (the cut of d).
  mp_bitcnt_t h = steps.front();
  mp_bitcnt_t t = std::min(m, h + kStepGuard);
  mpz_class y = Power(h + t);
  mpz_tdiv_q(y.get_mpz_t(), y.get_mpz_t(), Shifted(d, m - t).get_mpz_t());

  for (std::size_t i = 1; i < steps.size(); ++i) {
    const mp_bitcnt_t H = steps[i];
    t = std::min(m, H + kStepGuard);
    mpz_class e;
    Multiply(e, Shifted(d, m - t), y, workers);
    e = Power(h + t) - e;
    // y e in units of 2^-H is Y E / 2^(2h + t - H); 2h > H + 10.
    const mp_bitcnt_t k = h + t > H + 3 ? h + t - H - 3 : 0;
    mpz_fdiv_q_2exp(e.get_mpz_t(), e.get_mpz_t(), k);
    Multiply(e, e, y, workers);
    mpz_fdiv_q_2exp(e.get_mpz_t(), e.get_mpz_t(), 2 * h + t - H - k);
    mpz_mul_2exp(y.get_mpz_t(), y.get_mpz_t(), H - h);
    y += e;
    h = H;
  }
  return y;
}

// Z with |Z - 2^p / sqrt(xi)| < 1.5, where xi = x / 2^m in [1/4, 1), m even.
//
// Step from precision h to H < 2h - 10: with xi_t, the top bits of xi, and
// z = Z / 2^h,
//   e = 1 - xi_t z^2,  z' = z + z e / 2,
// and with u = 1 - sqrt(xi_t) z, 1 - sqrt(xi_t) z' = 3/2 u^2 - 1/2 u^3. As
// in Reciprocal, E = e 2^(f + 2h) is exact, cut by k bits before it
// multiplies Z (a quarter unit of 2^-H), and the product is floored.
mpz_class InverseRoot(const Scaled& x, mp_bitcnt_t m, mp_bitcnt_t p, Workers workers) {
  const mp_bitcnt_t bits = Bits(x);
  const std::vector<mp_bitcnt_t> steps = Precisions(p);

  // Start: floor(sqrt(floor(2^(2h + f) / xt))), xt the top bits of x and f
  // the fraction bits they have as xi_t (at least h + kStepGuard - 1).
  mp_bitcnt_t h = steps.front();
  mp_bitcnt_t cut = bits - std::min(bits, h + kStepGuard);
  mpz_class z = Power(2 * h + m - cut);
  mpz_tdiv_q(z.get_mpz_t(), z.get_mpz_t(), Shifted(x, cut).get_mpz_t());
  mpz_sqrt(z.get_mpz_t(), z.get_mpz_t());

  mpz_class e;
  for (std::size_t i = 1; i < steps.size(); ++i) {
    const mp_bitcnt_t H = steps[i];
    cut = bits - std::min(bits, H + kStepGuard);
    const mp_bitcnt_t f = m - cut;
    Square(e, z, workers);
    MultiplyTrimmed(e, Shifted(x, cut), e, workers);
    e = Power(f + 2 * h) - e;
    // z e / 2 in units of 2^-H is Z E / 2^(3h + f + 1 - H); f + 2h > H + 2.
    const mp_bitcnt_t k = 2 * h + f - H - 2;
    mpz_fdiv_q_2exp(e.get_mpz_t(), e.get_mpz_t(), k);
    Multiply(e, e, z, workers);
    mpz_fdiv_q_2exp(e.get_mpz_t(), e.get_mpz_t(), 3 * h + f + 1 - H - k);
    mpz_mul_2exp(z.get_mpz_t(), z.get_mpz_t(), H - h);
    z += e;
    h = H;
  }
  return z;
}

// Whether the estimate's kGuard fraction bits are too near a whole number
// for its error bound to fix the floor.
bool NearWhole(const mpz_class& estimate) {
  const mp_limb_t fraction = mpz_getlimbn(estimate.get_mpz_t(), 0);
  return fraction < kMargin || fraction > ~mp_limb_t{0} - kMargin;
}

// q = floor(a / d) for a >= 0 and d > 0 on the Newton path's sizes.
void DivideMagnitudes(mpz_class& q, const Scaled& a, const mpz_class& d, Workers workers) {
  const mp_bitcnt_t m = Bits(d);
  const mp_bitcnt_t n = Bits(a) - m + 1;  // a / d < 2^n
  // Only the top bits count: with D the top L bits of d and A the bits of a
  // above the same place, A / D is within 2^-(kGuard + 6) of a / d.
  const mp_bitcnt_t L = std::min(m, n + kGuard + 8);
  mpz_class a_top, d_top;  // (no copies when all of d counts)
  const Scaled A = ShiftedDown(a, m - L, a_top);
  const mpz_class& D = L < m ? (d_top = Shifted(d, m - L)) : d;

  // The quotient in two halves from a reciprocal of half its length:
  // Q1 = A / (D 2^j) within 1.3, then the remainder r = A - Q1 D 2^j
  // (|r| < 1.3 D 2^j) gives the rest, r / D, to kGuard fraction bits.
  // The reciprocal's l bits make both products accurate: l + j = n + 4 and
  // l - j >= kGuard + 4.
  const mp_bitcnt_t j = (n - kGuard) / 2;
  const mp_bitcnt_t l = n - j + 4;
  const mpz_class y = Reciprocal(D, l, workers);

  // Q1 = A y / 2^(l + L + j), with A cut by s1 bits (an error of 1/4).
  const mp_bitcnt_t s1 = L + j - 3;
  mpz_class q1;
  MultiplyTrimmed(q1, Shifted(A, s1), y, workers);
  q1 = Shifted(q1, l + L + j - s1);  // (a fresh number: the long product's memory goes)

  mpz_class estimate;
  Multiply(estimate, q1, D, workers);
  // r / D 2^kGuard = r y / 2^(l + L - kGuard), with r cut by s3 bits (an
  // error of 1/8 unit); the reciprocal's error adds 1/8 unit, the floor one.
  const mp_bitcnt_t s3 = L - kGuard - 4;
  estimate = FloorDifference(A, std::move(estimate), j, s3);
  Multiply(estimate, estimate, y, workers);
  mpz_fdiv_q_2exp(estimate.get_mpz_t(), estimate.get_mpz_t(), l + L - s3 - kGuard);
  mpz_mul_2exp(q1.get_mpz_t(), q1.get_mpz_t(), j + kGuard);
  estimate += q1;
  Release(q1);

  const bool check = NearWhole(estimate);
  mpz_class result = Shifted(estimate, kGuard);
  Release(estimate);
  if (check) {
    mpz_class r;
    Multiply(r, result, d, workers);
    r = Whole(a) - r;
    for (int i = 0; sgn(r) < 0; ++i) {
      if (i == 2) throw std::logic_error("Newton quotient too large");
      --result;
      r += d;
    }
    for (int i = 0; r >= d; ++i) {
      if (i == 2) throw std::logic_error("Newton quotient too small");
      ++result;
      r -= d;
    }
  }
  q.swap(result);
}

// s = floor(sqrt(x)) on the Newton path's sizes.
void RootOfMagnitude(mpz_class& s, const Scaled& x, Workers workers) {
  // xi = x / 2^m in [1/4, 1), sqrt(x) = sqrt(xi) 2^half < 2^half.
  const mp_bitcnt_t m = Bits(x) + (Bits(x) & 1);
  const mp_bitcnt_t half = m / 2;

  // The root in two halves from an inverse root of half its length:
  // S1 = sqrt(x) / 2^j within 1.7, then with r = x - (S1 2^j)^2,
  //   sqrt(x) - S1 2^j = r / (2 sqrt(x)) + (sqrt(x) - S1 2^j)^2 / (2 sqrt(x)),
  // whose last term is below 1/6 unit of 2^-kGuard as 2j <= half - kGuard - 4.
  // With z = 2^l / sqrt(xi), sqrt(x) = x z / 2^(l + half) and
  // r / (2 sqrt(x)) = r z / 2^(l + half + 1); l + j >= half + 2 and
  // l - j >= kGuard + 4 make both products accurate.
  const mp_bitcnt_t j = (half - kGuard - 4) / 2;
  const mp_bitcnt_t l = std::max(j + kGuard + 4, half - j + 2);
  const mpz_class z = InverseRoot(x, m, l, workers);

  // S1, with x cut by c1 bits (an error of 1/4).
  const mp_bitcnt_t c1 = half + j - 3;
  mpz_class s1;
  MultiplyTrimmed(s1, Shifted(x, c1), z, workers);
  s1 = Shifted(s1, l + half + j - c1);  // (a fresh number: the long product's memory goes)

  mpz_class estimate;
  Square(estimate, s1, workers);
  // r z / 2^(l + half + 1 - kGuard), with r cut by c3 bits (1/8 unit).
  const mp_bitcnt_t c3 = half - kGuard - 3;
  estimate = FloorDifference(x, std::move(estimate), 2 * j, c3);
  Multiply(estimate, estimate, z, workers);
  mpz_fdiv_q_2exp(estimate.get_mpz_t(), estimate.get_mpz_t(), l + half + 1 - c3 - kGuard);
  mpz_mul_2exp(s1.get_mpz_t(), s1.get_mpz_t(), j + kGuard);
  estimate += s1;
  Release(s1);

  const bool check = NearWhole(estimate);
  mpz_class root = Shifted(estimate, kGuard);
  Release(estimate);
  if (check) {
    // r = x - root^2 must lie in [0, 2 root].
    mpz_class r;
    Square(r, root, workers);
    r = Whole(x) - r;
    for (int i = 0; sgn(r) < 0; ++i) {
      if (i == 2) throw std::logic_error("Newton root too large");
      r += 2 * root - 1;
      --root;
    }
    for (int i = 0; r > 2 * root; ++i) {
      if (i == 2) throw std::logic_error("Newton root too small");
      r -= 2 * root + 1;
      ++root;
    }
  }
  s.swap(root);
}

}  // namespace

void Divide(mpz_class& q, const mpz_class& a, const mpz_class& d, Workers workers) {
  if (sgn(d) == 0) throw std::domain_error("division by zero");
  if (!NewtonDivides(Limbs(a), Limbs(d))) {
    mpz_tdiv_q(q.get_mpz_t(), a.get_mpz_t(), d.get_mpz_t());
    return;
  }
  workers.threads = std::max(1u, workers.threads);
  const bool negative = (sgn(a) < 0) != (sgn(d) < 0);
  if (sgn(a) < 0 || sgn(d) < 0) {
    const mpz_class abs_a = abs(a), abs_d = abs(d);
    DivideMagnitudes(q, Scaled{abs_a}, abs_d, workers);
  } else {
    DivideMagnitudes(q, Scaled{a}, d, workers);
  }
  if (negative) mpz_neg(q.get_mpz_t(), q.get_mpz_t());
}

void DivideShifted(mpz_class& q, const mpz_class& a, mp_bitcnt_t shift, const mpz_class& d,
                   Workers workers) {
  if (sgn(a) < 0 || sgn(d) <= 0) throw std::domain_error("DivideShifted needs a >= 0 and d > 0");
  const Scaled scaled{a, shift};
  const std::size_t a_limbs = static_cast<std::size_t>((Bits(scaled) + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS);
  if (sgn(a) == 0 || !NewtonDivides(a_limbs, Limbs(d))) {
    const mpz_class whole = Whole(scaled);
    mpz_tdiv_q(q.get_mpz_t(), whole.get_mpz_t(), d.get_mpz_t());
    return;
  }
  workers.threads = std::max(1u, workers.threads);
  DivideMagnitudes(q, scaled, d, workers);
}

void SquareRoot(mpz_class& s, const mpz_class& x, Workers workers) {
  SquareRootShifted(s, x, 0, workers);
}

void SquareRootShifted(mpz_class& s, const mpz_class& x, mp_bitcnt_t shift, Workers workers) {
  if (sgn(x) < 0) throw std::domain_error("square root of a negative number");
  const Scaled scaled{x, shift};
  const std::size_t limbs = static_cast<std::size_t>((Bits(scaled) + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS);
  if (sgn(x) == 0 || !NewtonRoots(limbs)) {
    const mpz_class whole = Whole(scaled);
    mpz_sqrt(s.get_mpz_t(), whole.get_mpz_t());
    return;
  }
  workers.threads = std::max(1u, workers.threads);
  if (&s == &x) {
    mpz_class root;
    RootOfMagnitude(root, scaled, workers);
    s.swap(root);
  } else {
    RootOfMagnitude(s, scaled, workers);
  }
}

}  // namespace pl::digits
