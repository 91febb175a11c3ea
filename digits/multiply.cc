#include "digits/multiply.h"

#include "digits/ntt.h"

#include <algorithm>
#include <stdexcept>

namespace pl::digits {
namespace {

// Products whose smaller operand has at least this many limbs go through
// the number-theoretic transform of the kernel in use, which is faster than
// GMP from about there (multiply_bench: one thread, reused buffers; the
// transform's passes also spread over threads). The portable kernel's
// modular products are scalar, and it overtakes GMP only near 8,000 limbs,
// and not at every size up to 20,000 (its lengths pad more there).
// Smaller ones are GMP's, on the calling thread.
std::size_t TransformLimbs() {
  return ntt::ChosenKernel() == ntt::Kernels::kPortable ? 8000 : 2500;
}

std::size_t Limbs(const mpz_class& x) { return mpz_size(x.get_mpz_t()); }

// Ends a write of up to n limbs into rp (begun with mpz_limbs_write): the
// leading zero limbs dropped, the sign set.
void FinishLimbs(mpz_ptr rp, std::size_t n, bool negative) {
  const mp_limb_t* limbs = mpz_limbs_read(rp);
  while (n > 0 && limbs[n - 1] == 0) --n;
  mpz_limbs_finish(rp, negative ? -static_cast<mp_size_t>(n) : static_cast<mp_size_t>(n));
}

// r = x * y by the transform. r may alias neither x nor y.
void TransformMul(mpz_class& r, const mpz_class& x, const mpz_class& y, Workers workers) {
  const std::size_t xn = Limbs(x), yn = Limbs(y);
  mpz_ptr rp = r.get_mpz_t();
  mp_limb_t* out = mpz_limbs_write(rp, static_cast<mp_size_t>(xn + yn));
  const mp_limb_t* xp = mpz_limbs_read(x.get_mpz_t());
  const mp_limb_t* yp = &x == &y ? xp : mpz_limbs_read(y.get_mpz_t());
  ntt::Multiply(out, xp, xn, yp, yn, std::max(1u, workers.threads), ntt::Kernels::kBest,
                workers.pool);
  FinishLimbs(rp, xn + yn, (mpz_sgn(x.get_mpz_t()) < 0) != (mpz_sgn(y.get_mpz_t()) < 0));
}

}  // namespace

void Multiply(mpz_class& r, const mpz_class& x, const mpz_class& y, Workers workers) {
  if (std::min(Limbs(x), Limbs(y)) < TransformLimbs()) {
    mpz_mul(r.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
  } else if (&r == &x || &r == &y) {
    mpz_class product;
    TransformMul(product, x, y, workers);
    r.swap(product);
  } else {
    TransformMul(r, x, y, workers);
  }
}

void MultiplyTwo(mpz_class& ab, mpz_class& ac, const mpz_class& a, const mpz_class& b,
                 const mpz_class& c, Workers workers) {
  // One transform of about twice the size costs less than two of the
  // single size; the cap keeps the larger transform's buffers in check.
  constexpr std::size_t kMaxJointBufferBytes = std::size_t{1} << 30;
  const std::size_t an = Limbs(a), bn = Limbs(b), cn = Limbs(c);
  if (std::min({an, bn, cn}) < TransformLimbs() ||
      ntt::BufferBytes(an, bn + cn + 1, false) > kMaxJointBufferBytes) {
    Multiply(ab, a, b, workers);
    Multiply(ac, a, c, workers);
    return;
  }
  // |a b| < 2^(k-1), so the low k bits of the product, read as a signed
  // number, are a b and the rest is a c.
  const mp_bitcnt_t k = mpz_sizeinbase(a.get_mpz_t(), 2) + mpz_sizeinbase(b.get_mpz_t(), 2) + 1;
  mpz_class joint;
  mpz_mul_2exp(joint.get_mpz_t(), c.get_mpz_t(), k);
  joint += b;
  Multiply(joint, a, joint, workers);
  mpz_fdiv_r_2exp(ab.get_mpz_t(), joint.get_mpz_t(), k);
  if (mpz_tstbit(ab.get_mpz_t(), k - 1)) {
    mpz_class two_k;
    mpz_setbit(two_k.get_mpz_t(), k);
    ab -= two_k;
  }
  joint -= ab;
  mpz_fdiv_q_2exp(ac.get_mpz_t(), joint.get_mpz_t(), k);
}

void ProductBits(mpz_class& r, const mpz_class& x, const mpz_class& y, mp_bitcnt_t lo,
                 mp_bitcnt_t hi, Workers workers) {
  if (sgn(x) < 0 || sgn(y) < 0 || lo > hi) throw std::invalid_argument("ProductBits");
  auto whole = [&] {
    Multiply(r, x, y, workers);
    mpz_tdiv_r_2exp(r.get_mpz_t(), r.get_mpz_t(), hi);
    mpz_tdiv_q_2exp(r.get_mpz_t(), r.get_mpz_t(), lo);
  };
  const std::size_t xn = Limbs(x), yn = Limbs(y);
  // x y < 2^total.
  const mp_bitcnt_t total = mpz_sizeinbase(x.get_mpz_t(), 2) + mpz_sizeinbase(y.get_mpz_t(), 2);
  if (std::min(xn, yn) < TransformLimbs() || hi >= total) return whole();
  const ntt::Wrap wrap = ntt::WrapFor(xn, yn, hi + 64);
  // No shorter than the whole product, or too short to leave bits lo and
  // up clear of the part that wraps around.
  if (wrap.bits >= total || total - wrap.bits + 64 >= lo) return whole();

  mpz_class v;
  mpz_ptr vp = v.get_mpz_t();
  ntt::MultiplyWrapped(mpz_limbs_write(vp, static_cast<mp_size_t>(wrap.limbs)), wrap,
                       mpz_limbs_read(x.get_mpz_t()), xn, mpz_limbs_read(y.get_mpz_t()), yn,
                       std::max(1u, workers.threads), ntt::Kernels::kBest, workers.pool);
  FinishLimbs(vp, wrap.limbs, false);
  // v mod (2^W - 1), W = wrap.bits: the bits past W add to the bottom.
  const mp_bitcnt_t w = wrap.bits;
  {
    mpz_class high;
    mpz_tdiv_q_2exp(high.get_mpz_t(), vp, w);
    mpz_tdiv_r_2exp(vp, vp, w);
    v += high;
    mpz_class modulus;
    mpz_setbit(modulus.get_mpz_t(), w);
    modulus -= 1;
    if (v >= modulus) v -= modulus;
  }
  // With x y = H 2^W + L (H < 2^(total - W)), v = (L + H) mod (2^W - 1),
  // so v mod 2^hi = (L + d) mod 2^hi for some 0 <= d <= 2^(total - W).
  // Where the low lo bits of v are at least that bound, taking d away
  // borrows nothing from bit lo up: bits [lo, hi) of v are those of x y.
  // Otherwise (about one chance in 2^64) the whole product decides.
  mpz_class low;
  mpz_tdiv_r_2exp(low.get_mpz_t(), vp, lo);
  mpz_class bound;
  mpz_setbit(bound.get_mpz_t(), total - w);
  if (low < bound) return whole();
  mpz_tdiv_r_2exp(r.get_mpz_t(), vp, hi);
  mpz_tdiv_q_2exp(r.get_mpz_t(), r.get_mpz_t(), lo);
}

void Square(mpz_class& r, const mpz_class& x, Workers workers) { Multiply(r, x, x, workers); }

}  // namespace pl::digits
