// Products of large GMP integers: GMP's own for small operands, the
// number-theoretic transform of ntt.h, on several threads, for large ones.
//
// Every large product of the computation goes through here, so that the
// multiplication method is chosen in one place.
#pragma once

#include "digits/ntt.h"

#include <gmpxx.h>

namespace pl::digits {

// What the products of a computation may use: up to `threads` threads
// (>= 1), a pool of transform buffers shared by all of them (none: fresh
// buffers for each product), and at most `product_bytes` of transform
// buffers for one product (0: no limit); a product that would need more is
// cut into pieces that each fit (see Multiply).
struct Workers {
  // Implicit: a thread count alone is the usual case outside pi-digits.
  Workers(unsigned t, ntt::BufferPool* p = nullptr, std::size_t limit = 0)  // NOLINT
      : threads(t), pool(p), product_bytes(limit) {}
  // Part of the workers, for one of several products that run at once:
  // `t` of the threads and the same share of the buffer limit.
  Workers WithThreads(unsigned t) const {
    const std::size_t share =
        product_bytes == 0 || threads == 0 ? product_bytes : product_bytes / threads * t;
    return Workers(t, pool, share);
  }
  unsigned threads;
  ntt::BufferPool* pool;
  std::size_t product_bytes;
};

// r = x * y with `workers`. r may alias x or y. Where the transform
// buffers of the whole product would pass workers.product_bytes, x and y
// are cut into pieces whose products each fit, added up at their places:
// more transforms, less memory (see ProductCost).
void Multiply(mpz_class& r, const mpz_class& x, const mpz_class& y, Workers workers);

// ab = a * b and ac = a * c, with `workers`. For large operands a is
// transformed once for both: either both products are made on transforms of
// the longer one's length (ntt::MultiplyTwo), or they come from the one
// product a (b + c 2^k), k past the bits of a b, whichever transforms less
// as the lengths round up. ab may be b and ac may be a or c; no other
// aliasing.
void MultiplyTwo(mpz_class& ab, mpz_class& ac, const mpz_class& a, const mpz_class& b,
                 const mpz_class& c, Workers workers);

// r = floor(x y / 2^lo) mod 2^(hi - lo): bits [lo, hi) of the product of
// x, y >= 0, lo <= hi. Where the product reaches well past bit hi, it comes
// from a product modulo 2^W - 1 with W a little over hi, whose transform is
// shorter than the whole product's. r may alias neither x nor y.
void ProductBits(mpz_class& r, const mpz_class& x, const mpz_class& y, mp_bitcnt_t lo,
                 mp_bitcnt_t hi, Workers workers);

// r = floor(x y / 2^lo) or one less, for x, y >= 0: a product that must be
// cut into pieces leaves out those that lie wholly far below bit lo. r may
// alias x or y.
void MultiplyHigh(mpz_class& r, const mpz_class& x, const mpz_class& y, mp_bitcnt_t lo,
                  Workers workers);

// r = x * x with `workers`. r may alias x.
void Square(mpz_class& r, const mpz_class& x, Workers workers);

// x = 0 with its memory given back (assigning 0 keeps the memory).
inline void Release(mpz_class& x) { mpz_class().swap(x); }

// The work of a product of xn by yn limbs under a limit of `product_bytes`
// of transform buffers (0: none), relative to the product done whole: 1
// when it fits, more when it is cut into pieces.
double ProductCost(std::size_t xn, std::size_t yn, std::size_t product_bytes);

}  // namespace pl::digits
