// Multiplication of large integers by number-theoretic transforms modulo
// three primes below 2^50 (two below 2^62 in the portable kernel), joined
// by the Chinese remainder theorem. For the
// sizes of the pi computation this is several times faster than GMP's own
// multiplication, and it spreads every pass over the threads it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace pl::digits::ntt {

// The transform kernels, fastest first: AVX-512 with the 52-bit integer
// multiply-add instructions (IFMA), AVX2 with FMA, and portable C++. All
// give the same products. kBest is the one this process uses
// (ChosenKernel()).
enum class Kernels { kBest, kAvx512, kAvx2, kPortable };

// What a processor offers the kernels. A value, so that the choice can be
// asked about processors other than this one.
struct Processor {
  bool avx512_ifma = false;  // AVX-512 F and IFMA
  bool avx2_fma = false;     // AVX2 and FMA
};
Processor ThisProcessor();

// "avx512", "avx2", "portable"; kBest: the name of ChosenKernel().
std::string_view KernelName(Kernels k);
// The kernel of that name (not kBest); nullopt for any other text.
std::optional<Kernels> KernelNamed(std::string_view name);
// The instructions kernel k needs, for messages: "AVX-512 IFMA",
// "AVX2 and FMA", or "" for the portable one.
std::string_view KernelNeeds(Kernels k);
// Whether this build has kernel k (not kBest) and `cpu` can run it.
bool CanRun(Kernels k, const Processor& cpu);
// The fastest kernel of this build that `cpu` can run.
Kernels BestKernel(const Processor& cpu);
// The kernel that kBest stands for: BestKernel(ThisProcessor()) unless
// ChooseKernel has chosen another.
Kernels ChosenKernel();
// From now on kBest stands for k, on every thread (pi-digits' --kernel; set
// it before any product starts). kBest goes back to the best one. Throws
// std::invalid_argument for a kernel this processor cannot run.
void ChooseKernel(Kernels k);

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

// r[0, xn + yn) = x[0, xn) * y[0, yn), limbs least significant first,
// xn, yn >= 1. r must not overlap x or y; x and y may be the same (then the
// product is a square and takes a third less work). Uses up to `threads`
// threads (>= 1), and the buffers of `pool` where one is given. Throws
// std::bad_alloc when the transform buffers (about 32 bytes per coefficient
// of the product) cannot be had, and std::length_error for products beyond
// 2^33 limbs, std::invalid_argument for a kernel this processor cannot
// run.
void Multiply(std::uint64_t* r, const std::uint64_t* x, std::size_t xn, const std::uint64_t* y,
              std::size_t yn, unsigned threads, Kernels kernels = Kernels::kBest,
              BufferPool* pool = nullptr);

// rb[0, xn + yn) = x y and rc[0, xn + zn) = x z, xn, yn, zn >= 1, on
// transforms of the longer product's length with x's transformed once for
// both: five transforms where two products take six. None of rb, rc may
// overlap x, y, z or each other. Buffers: BufferBytesTwo. Otherwise as
// Multiply.
void MultiplyTwo(std::uint64_t* rb, std::uint64_t* rc, const std::uint64_t* x, std::size_t xn,
                 const std::uint64_t* y, std::size_t yn, const std::uint64_t* z, std::size_t zn,
                 unsigned threads, Kernels kernels = Kernels::kBest, BufferPool* pool = nullptr);

// A product modulo 2^bits - 1 (MultiplyWrapped): bits is that of the
// shortest transform with at least min_bits (the transforms of a kernel: it
// differs between kernels whose primes differ); limbs is the room its
// result needs.
struct Wrap {
  std::uint64_t min_bits = 0;
  std::uint64_t bits = 0;
  std::size_t limbs = 0;
  std::size_t buffer_bytes = 0;  // its transform buffers
};
Wrap WrapFor(std::size_t xn, std::size_t yn, std::uint64_t min_bits,
             Kernels kernels = Kernels::kBest);

// r[0, wrap.limbs) = a number congruent to x y modulo 2^wrap.bits - 1,
// below 2^(wrap.bits + 150), with wrap = WrapFor(xn, yn, ..., kernels): a cyclic
// convolution as long as the modulus needs, shorter than the whole product
// when the caller needs only part of it. Otherwise as Multiply.
void MultiplyWrapped(std::uint64_t* r, const Wrap& wrap, const std::uint64_t* x, std::size_t xn,
                     const std::uint64_t* y,
                     std::size_t yn, unsigned threads, Kernels kernels = Kernels::kBest,
                     BufferPool* pool = nullptr);

// The bytes of transform buffers that Multiply needs for these sizes.
std::size_t BufferBytes(std::size_t xn, std::size_t yn, bool square,
                        Kernels kernels = Kernels::kBest);
// The length of the transforms of a product of xn by yn limbs.
std::size_t TransformLength(std::size_t xn, std::size_t yn, Kernels kernels = Kernels::kBest);
// The bytes of transform buffers that MultiplyTwo needs for these sizes.
std::size_t BufferBytesTwo(std::size_t xn, std::size_t yn, std::size_t zn,
                           Kernels kernels = Kernels::kBest);

}  // namespace pl::digits::ntt
