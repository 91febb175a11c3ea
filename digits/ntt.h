// Multiplication of large integers by number-theoretic transforms modulo
// three primes below 2^50, joined by the Chinese remainder theorem. For the
// sizes of the pi computation this is several times faster than GMP's own
// multiplication, and it spreads every pass over the threads it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace pl::digits::ntt {

// Which transform kernels to use: the AVX-512 ones where the processor has
// the 52-bit integer multiply-add instructions, else the portable ones.
enum class Kernels { kBest, kPortable };

// Transform buffers kept for reuse. Each product takes its buffers from the
// pool and gives them back when done, so that the many products of one
// length in a computation reuse memory instead of each getting fresh pages,
// which the system clears first. Idle buffers take at most `limit_bytes`;
// past that the oldest go back (buffers of 256 KiB and more to the cache of
// large blocks, large_blocks.h, which may keep them for reuse in turn; the
// others to malloc). Buffers of more than a quarter of that (a product uses
// up to four) are never kept, and asking for one first sends every idle
// buffer back: such products come at the top of a computation, where its
// memory peaks. Shared by threads.
class BufferPool {
 public:
  explicit BufferPool(std::size_t limit_bytes) : limit_(limit_bytes) {}
  ~BufferPool() { Clear(); }
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A buffer of `words` 64-bit words, 64-byte aligned, given back to the
  // pool when it goes out of scope.
  struct Release {
    BufferPool* pool = nullptr;
    std::size_t words = 0;
    void operator()(std::uint64_t* p) const;
  };
  using Buffer = std::unique_ptr<std::uint64_t[], Release>;
  Buffer Take(std::size_t words);
  // Hands every idle buffer back to the system.
  void Clear();
  std::size_t idle_bytes() const;
  // The largest buffer kept for reuse.
  std::size_t largest_kept() const { return limit_ / 4; }

 private:
  void Give(std::uint64_t* p, std::size_t words);

  mutable std::mutex mutex_;
  std::size_t limit_;
  std::size_t idle_bytes_ = 0;
  std::uint64_t clock_ = 0;
  // Idle buffers by length, none of the lists empty: (when given back,
  // memory), oldest first.
  std::map<std::size_t, std::vector<std::pair<std::uint64_t, std::uint64_t*>>> idle_;
};

// Whether the AVX-512 kernels are built in and the processor can run them.
bool HaveAvx512();

// r[0, xn + yn) = x[0, xn) * y[0, yn), limbs least significant first,
// xn, yn >= 1. r must not overlap x or y; x and y may be the same (then the
// product is a square and takes a third less work). Uses up to `threads`
// threads (>= 1), and the buffers of `pool` where one is given. Throws
// std::bad_alloc when the transform buffers (about 32 bytes per coefficient
// of the product) cannot be had, and std::length_error for products beyond
// 2^33 limbs.
void Multiply(std::uint64_t* r, const std::uint64_t* x, std::size_t xn, const std::uint64_t* y,
              std::size_t yn, unsigned threads, Kernels kernels = Kernels::kBest,
              BufferPool* pool = nullptr);

// A product modulo 2^bits - 1 (MultiplyWrapped): bits is that of the
// shortest transform with at least min_bits; limbs is the room its result
// needs.
struct Wrap {
  std::uint64_t min_bits = 0;
  std::uint64_t bits = 0;
  std::size_t limbs = 0;
  std::size_t buffer_bytes = 0;  // its transform buffers
};
Wrap WrapFor(std::size_t xn, std::size_t yn, std::uint64_t min_bits);

// r[0, wrap.limbs) = a number congruent to x y modulo 2^wrap.bits - 1,
// below 2^(wrap.bits + 150), with wrap = WrapFor(xn, yn, ...): a cyclic
// convolution as long as the modulus needs, shorter than the whole product
// when the caller needs only part of it. Otherwise as Multiply.
void MultiplyWrapped(std::uint64_t* r, const Wrap& wrap, const std::uint64_t* x, std::size_t xn,
                     const std::uint64_t* y,
                     std::size_t yn, unsigned threads, Kernels kernels = Kernels::kBest,
                     BufferPool* pool = nullptr);

// The bytes of transform buffers that Multiply needs for these sizes.
std::size_t BufferBytes(std::size_t xn, std::size_t yn, bool square);

}  // namespace pl::digits::ntt
