// Products of large GMP integers: GMP's own for small operands, the
// number-theoretic transform of ntt.h, on several threads, for large ones.
//
// Every large product of the computation goes through here, so that the
// multiplication method is chosen in one place.
#pragma once

#include <gmpxx.h>

namespace pidigits {

// r = x * y on up to `threads` threads (>= 1). r may alias x or y.
void Multiply(mpz_class& r, const mpz_class& x, const mpz_class& y, unsigned threads);

// ab = a * b and ac = a * c, on up to `threads` threads. For large operands
// both come from the one product a (b + c 2^k), k past the bits of a b,
// which transforms a once and pads less than two products. ab may be b and
// ac may be a or c; no other aliasing.
void MultiplyTwo(mpz_class& ab, mpz_class& ac, const mpz_class& a, const mpz_class& b,
                 const mpz_class& c, unsigned threads);

// r = x * x on up to `threads` threads. r may alias x.
void Square(mpz_class& r, const mpz_class& x, unsigned threads);

}  // namespace pidigits
