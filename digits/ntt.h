// Multiplication of large integers by number-theoretic transforms modulo
// three primes below 2^50, joined by the Chinese remainder theorem. For the
// sizes of the pi computation this is several times faster than GMP's own
// multiplication, and it spreads every pass over the threads it is given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pidigits::ntt {

// Which transform kernels to use: the AVX-512 ones where the processor has
// the 52-bit integer multiply-add instructions, else the portable ones.
enum class Kernels { kBest, kPortable };

// Whether the AVX-512 kernels are built in and the processor can run them.
bool HaveAvx512();

// r[0, xn + yn) = x[0, xn) * y[0, yn), limbs least significant first,
// xn, yn >= 1. r must not overlap x or y; x and y may be the same (then the
// product is a square and takes a third less work). Uses up to `threads`
// threads (>= 1). Throws std::bad_alloc when the transform buffers (about
// 32 bytes per coefficient of the product) cannot be had, and
// std::length_error for products beyond 2^33 limbs.
void Multiply(std::uint64_t* r, const std::uint64_t* x, std::size_t xn, const std::uint64_t* y,
              std::size_t yn, unsigned threads, Kernels kernels = Kernels::kBest);

// The bytes of transform buffers that Multiply needs for these sizes.
std::size_t BufferBytes(std::size_t xn, std::size_t yn, bool square);

}  // namespace pidigits::ntt
