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
// (>= 1), and a pool of transform buffers shared by all of them (none:
// fresh buffers for each product).
struct Workers {
  // Implicit: a thread count alone is the usual case outside pi-digits.
  Workers(unsigned t, ntt::BufferPool* p = nullptr) : threads(t), pool(p) {}  // NOLINT
  Workers WithThreads(unsigned t) const { return Workers(t, pool); }
  unsigned threads;
  ntt::BufferPool* pool;
};

// r = x * y with `workers`. r may alias x or y.
void Multiply(mpz_class& r, const mpz_class& x, const mpz_class& y, Workers workers);

// ab = a * b and ac = a * c, with `workers`. For large operands
// both come from the one product a (b + c 2^k), k past the bits of a b,
// which transforms a once and pads less than two products. ab may be b and
// ac may be a or c; no other aliasing.
void MultiplyTwo(mpz_class& ab, mpz_class& ac, const mpz_class& a, const mpz_class& b,
                 const mpz_class& c, Workers workers);

// r = floor(x y / 2^lo) mod 2^(hi - lo): bits [lo, hi) of the product of
// x, y >= 0, lo <= hi. Where the product reaches well past bit hi, it comes
// from a product modulo 2^W - 1 with W a little over hi, whose transform is
// shorter than the whole product's. r may alias neither x nor y.
void ProductBits(mpz_class& r, const mpz_class& x, const mpz_class& y, mp_bitcnt_t lo,
                 mp_bitcnt_t hi, Workers workers);

// r = x * x with `workers`. r may alias x.
void Square(mpz_class& r, const mpz_class& x, Workers workers);

}  // namespace pl::digits
