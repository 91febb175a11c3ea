#include "digits/multiply.h"

#include "digits/ntt.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace pl::digits {
namespace {

// Products whose smaller operand has at least this many limbs go through
// the number-theoretic transform of the kernel in use, which is faster than
// GMP from about there (multiply_bench: one thread, reused buffers; the
// transform's passes also spread over threads). AVX-512 from 1,800 limbs
// (at 10^8 digits 6 % less wall time than from 2,500, and more than from
// 1,300), AVX2 from 2,500. The portable kernel's modular products are
// scalar, and it overtakes GMP only near 8,000 limbs, and not at every size
// up to 20,000 (its lengths pad more there). Smaller ones are GMP's, on the
// calling thread.
std::size_t TransformLimbs() {
  switch (ntt::ChosenKernel()) {
    case ntt::Kernels::kPortable:
      return 8000;
    case ntt::Kernels::kAvx512:
      return 1800;
    default:
      return 2500;
  }
}

std::size_t Limbs(const mpz_class& x) { return mpz_size(x.get_mpz_t()); }

// Ends a write of up to n limbs into rp (begun with mpz_limbs_write): the
// leading zero limbs dropped, the sign set.
void FinishLimbs(mpz_ptr rp, std::size_t n, bool negative) {
  const mp_limb_t* limbs = mpz_limbs_read(rp);
  while (n > 0 && limbs[n - 1] == 0) --n;
  mpz_limbs_finish(rp, negative ? -static_cast<mp_size_t>(n) : static_cast<mp_size_t>(n));
}

// Piece lengths in limbs for a product cut to fit a limit of transform
// buffers.
struct Pieces {
  std::size_t x = 0, y = 0;
};

// The pieces of x (xn limbs) and y (yn limbs) whose products each need at
// most `limit` bytes of transform buffers: the longer side halved until
// they fit (or until both are GMP's, which needs no buffers).
Pieces PiecesFor(std::size_t xn, std::size_t yn, std::size_t limit) {
  Pieces p{xn, yn};
  while (ntt::BufferBytes(p.x, p.y, false) > limit &&
         std::max(p.x, p.y) >= TransformLimbs()) {
    if (p.x >= p.y)
      p.x = (p.x + 1) / 2;
    else
      p.y = (p.y + 1) / 2;
  }
  return p;
}

// Whether a product of xn by yn limbs must be cut for `workers`.
bool MustCut(std::size_t xn, std::size_t yn, bool square, const Workers& workers) {
  return workers.product_bytes > 0 && std::min(xn, yn) >= TransformLimbs() &&
         ntt::BufferBytes(xn, yn, square) > workers.product_bytes;
}

// r[0, n) += a[0, an) mod 2^(64 n), an <= n.
void AddAt(mp_limb_t* r, std::size_t n, const mp_limb_t* a, std::size_t an) {
  mp_limb_t carry = mpn_add_n(r, r, a, static_cast<mp_size_t>(an));
  for (std::size_t k = an; carry != 0 && k < n; ++k) carry = ++r[k] == 0;
}

// r[0, rn) = x y mod 2^(64 rn), rn <= xn + yn, from the products of pieces
// of x and y (see PiecesFor), each added at its place; pieces whose product
// starts at or above limb rn are left out, and so are those that end at or
// below limb `below` (then r is short of x y by less than the number of
// pieces times 2^(64 below)). x and y may be the same (a square: each pair
// of unlike pieces is multiplied once and added twice). r may overlap
// neither.
void PiecewiseMul(mp_limb_t* r, std::size_t rn, const mp_limb_t* x, std::size_t xn,
                  const mp_limb_t* y, std::size_t yn, std::size_t below, const Workers& workers) {
  const bool square = x == y && xn == yn;
  Pieces p = PiecesFor(xn, yn, workers.product_bytes);
  // A square's pieces pair up only on one grid.
  if (square) p.x = p.y = std::min(p.x, p.y);
  std::fill(r, r + rn, 0);
  ntt::BufferPool::Buffer scratch;
  std::vector<std::uint64_t> small;
  std::uint64_t* t = nullptr;
  if (workers.pool != nullptr) {
    scratch = workers.pool->Take(p.x + p.y);
    t = scratch.get();
  } else {
    small.resize(p.x + p.y);
    t = small.data();
  }
  for (std::size_t i = 0; i < xn; i += p.x) {
    const std::size_t xl = std::min(p.x, xn - i);
    for (std::size_t j = square ? i : 0; j < yn; j += p.y) {
      const std::size_t yl = std::min(p.y, yn - j);
      const std::size_t at = i + j;
      if (at >= rn || at + xl + yl <= below) continue;
      const mp_limb_t* xp = x + i;
      const mp_limb_t* yp = y + j;
      if (std::min(xl, yl) >= TransformLimbs())
        ntt::Multiply(t, xp, xl, yp, yl, std::max(1u, workers.threads), ntt::Kernels::kBest,
                      workers.pool);
      else if (xl >= yl)
        mpn_mul(t, xp, static_cast<mp_size_t>(xl), yp, static_cast<mp_size_t>(yl));
      else
        mpn_mul(t, yp, static_cast<mp_size_t>(yl), xp, static_cast<mp_size_t>(xl));
      const std::size_t len = std::min(xl + yl, rn - at);
      for (int times = square && j != i ? 2 : 1; times > 0; --times) AddAt(r + at, rn - at, t, len);
    }
  }
}

// r = x * y by the transform, whole or in pieces. r may alias neither x
// nor y.
void TransformMul(mpz_class& r, const mpz_class& x, const mpz_class& y, Workers workers) {
  const std::size_t xn = Limbs(x), yn = Limbs(y);
  mpz_ptr rp = r.get_mpz_t();
  mp_limb_t* out = mpz_limbs_write(rp, static_cast<mp_size_t>(xn + yn));
  const mp_limb_t* xp = mpz_limbs_read(x.get_mpz_t());
  const mp_limb_t* yp = &x == &y ? xp : mpz_limbs_read(y.get_mpz_t());
  if (MustCut(xn, yn, xp == yp && xn == yn, workers))
    PiecewiseMul(out, xn + yn, xp, xn, yp, yn, 0, workers);
  else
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
  // Either way transforms more than the two products' buffers at once; the
  // cap keeps that in check where the products are largest.
  constexpr std::size_t kMaxBufferBytes = std::size_t{1} << 30;
  const std::size_t an = Limbs(a), bn = Limbs(b), cn = Limbs(c);
  auto fits = [&](std::size_t bytes) {
    return bytes <= kMaxBufferBytes && (workers.product_bytes == 0 || bytes <= workers.product_bytes);
  };
  const bool large = std::min({an, bn, cn}) >= TransformLimbs();
  // a transformed once for both products, on the longer one's length (five
  // transforms of it), or the one product a (b + c 2^k) (three of about
  // twice the length, and five linear passes): whichever transforms less,
  // as their lengths round up.
  auto work = [](double length, double transforms) { return transforms * length * std::log2(length); };
  const bool shared = large && fits(ntt::BufferBytesTwo(an, bn, cn));
  const bool joint = large && fits(ntt::BufferBytes(an, bn + cn + 1, false)) &&
                     (!shared || work(static_cast<double>(ntt::TransformLength(an, bn + cn + 1)), 3) <
                                     work(static_cast<double>(ntt::TransformLength(an, std::max(bn, cn))), 5));
  if (joint) {
    // |a b| < 2^(k-1), so the low k bits of the product, read as a signed
    // number, are a b and the rest is a c.
    const mp_bitcnt_t k = mpz_sizeinbase(a.get_mpz_t(), 2) + mpz_sizeinbase(b.get_mpz_t(), 2) + 1;
    mpz_class product;
    mpz_mul_2exp(product.get_mpz_t(), c.get_mpz_t(), k);
    product += b;
    Multiply(product, a, product, workers);
    mpz_fdiv_r_2exp(ab.get_mpz_t(), product.get_mpz_t(), k);
    if (mpz_tstbit(ab.get_mpz_t(), k - 1)) {
      mpz_class two_k;
      mpz_setbit(two_k.get_mpz_t(), k);
      ab -= two_k;
    }
    product -= ab;
    mpz_fdiv_q_2exp(ac.get_mpz_t(), product.get_mpz_t(), k);
    return;
  }
  if (!shared) {
    Multiply(ab, a, b, workers);
    Multiply(ac, a, c, workers);
    return;
  }
  mpz_class rb, rc;
  mpz_ptr rbp = rb.get_mpz_t(), rcp = rc.get_mpz_t();
  ntt::MultiplyTwo(mpz_limbs_write(rbp, static_cast<mp_size_t>(an + bn)),
                   mpz_limbs_write(rcp, static_cast<mp_size_t>(an + cn)), mpz_limbs_read(a.get_mpz_t()), an,
                   mpz_limbs_read(b.get_mpz_t()), bn, mpz_limbs_read(c.get_mpz_t()), cn,
                   std::max(1u, workers.threads), ntt::Kernels::kBest, workers.pool);
  const bool a_negative = mpz_sgn(a.get_mpz_t()) < 0;
  FinishLimbs(rbp, an + bn, a_negative != (mpz_sgn(b.get_mpz_t()) < 0));
  FinishLimbs(rcp, an + cn, a_negative != (mpz_sgn(c.get_mpz_t()) < 0));
  ab.swap(rb);
  ac.swap(rc);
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
  if (workers.product_bytes > 0 && wrap.buffer_bytes > workers.product_bytes) {
    // In pieces: those that start at or above bit hi change nothing below it.
    mpz_ptr rp = r.get_mpz_t();
    const std::size_t n = std::min<std::size_t>(xn + yn, hi / GMP_NUMB_BITS + 1);
    PiecewiseMul(mpz_limbs_write(rp, static_cast<mp_size_t>(n)), n, mpz_limbs_read(x.get_mpz_t()),
                 xn, mpz_limbs_read(y.get_mpz_t()), yn, 0, workers);
    FinishLimbs(rp, n, false);
    mpz_tdiv_r_2exp(rp, rp, hi);
    mpz_tdiv_q_2exp(rp, rp, lo);
    return;
  }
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

void MultiplyHigh(mpz_class& r, const mpz_class& x, const mpz_class& y, mp_bitcnt_t lo,
                  Workers workers) {
  if (sgn(x) < 0 || sgn(y) < 0) throw std::invalid_argument("MultiplyHigh");
  const std::size_t xn = Limbs(x), yn = Limbs(y);
  if (!MustCut(xn, yn, &x == &y, workers)) {
    Multiply(r, x, y, workers);
    mpz_tdiv_q_2exp(r.get_mpz_t(), r.get_mpz_t(), lo);
    return;
  }
  // The pieces that end two limbs or more below bit lo add up to less than
  // 2^lo (their count is far below 2^128): leaving them out lowers the
  // quotient by one at most.
  const std::size_t below = lo / GMP_NUMB_BITS >= 2 ? lo / GMP_NUMB_BITS - 2 : 0;
  mpz_class product;
  mpz_ptr pp = product.get_mpz_t();
  PiecewiseMul(mpz_limbs_write(pp, static_cast<mp_size_t>(xn + yn)), xn + yn,
               mpz_limbs_read(x.get_mpz_t()), xn, mpz_limbs_read(y.get_mpz_t()), yn, below, workers);
  FinishLimbs(pp, xn + yn, false);
  mpz_tdiv_q_2exp(r.get_mpz_t(), pp, lo);
}

double ProductCost(std::size_t xn, std::size_t yn, std::size_t product_bytes) {
  if (std::min(xn, yn) < TransformLimbs() || product_bytes == 0 ||
      ntt::BufferBytes(xn, yn, false) <= product_bytes)
    return 1.0;
  // Transform work grows like n log n in the transform length n, which
  // BufferBytes gives (32 bytes a coefficient).
  auto transform = [](std::size_t a, std::size_t b) {
    const double n = static_cast<double>(ntt::BufferBytes(a, b, false)) / 32;
    return n * std::log2(n);
  };
  // GMP's products below the switch: as long as the transform's at the
  // switch, scaled by the limbs multiplied.
  const double at_switch = transform(TransformLimbs(), TransformLimbs()) /
                           (static_cast<double>(TransformLimbs()) * TransformLimbs());
  auto work = [&](std::size_t a, std::size_t b) {
    if (std::min(a, b) < TransformLimbs()) return at_switch * static_cast<double>(a) * static_cast<double>(b);
    return transform(a, b);
  };
  const Pieces p = PiecesFor(xn, yn, product_bytes);
  double cut = 0;
  for (std::size_t i = 0; i < xn; i += p.x)
    for (std::size_t j = 0; j < yn; j += p.y) cut += work(std::min(p.x, xn - i), std::min(p.y, yn - j));
  return cut / work(xn, yn);
}

}  // namespace pl::digits
