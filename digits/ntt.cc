#include "digits/ntt.h"

#include "digits/large_blocks.h"
#include "digits/ntt_internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace pl::digits::ntt {
namespace {

using detail::kMask52;
using detail::Kernel;
using detail::Operand;
using detail::PrimeSet;
using detail::PrimeTables;
using detail::Shape;
using u128 = unsigned __int128;

// Lengths up to 3 2^32 (every prime set's p - 1 has that factor).
constexpr unsigned kMaxLogN = 32;

std::uint64_t MulMod(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
  return static_cast<std::uint64_t>(static_cast<u128>(a) * b % p);
}
std::uint64_t PowMod(std::uint64_t a, std::uint64_t e, std::uint64_t p) {
  std::uint64_t r = 1;
  for (; e > 0; e >>= 1, a = MulMod(a, a, p))
    if (e & 1) r = MulMod(r, a, p);
  return r;
}
std::uint64_t InvMod(std::uint64_t a, std::uint64_t p) { return PowMod(a % p, p - 2, p); }
// floor(w 2^52 / p), the quotient for Shoup's multiplication by w.
std::uint64_t ShoupQuotient(std::uint64_t w, std::uint64_t p) {
  return static_cast<std::uint64_t>((static_cast<u128>(w) << 52) / p);
}
// floor(w 2^64 / p), the same for 64-bit words.
std::uint64_t ShoupQuotient64(std::uint64_t w, std::uint64_t p) {
  return static_cast<std::uint64_t>((static_cast<u128>(w) << 64) / p);
}
unsigned Log2Ceil(std::size_t n) {
  unsigned k = 0;
  while ((std::size_t{1} << k) < n) ++k;
  return k;
}

struct Layout {
  Shape shape;
  std::size_t x_chunks = 0, y_chunks = 0;
};

// The coefficients of an operand of `limbs` limbs in chunks of `bits`.
std::size_t ChunksOf(std::size_t limbs, unsigned bits) { return (64 * limbs + bits - 1) / bits; }

// The rows of a shape that hold `chunks` coefficients; the rest are zero.
std::size_t RowsHolding(const Shape& s, std::size_t chunks) { return (chunks + s.cols - 1) / s.cols; }

// The layout of x y, or with min_bits > 0 of x y modulo 2^W - 1 for a W of
// at least min_bits (a cyclic convolution of the chunks: the coefficients
// past the length wrap around to the bottom), for transforms modulo the
// primes of `set`.
Layout Choose(const PrimeSet& set, std::size_t xn, std::size_t yn, std::uint64_t min_bits = 0) {
  if (xn == 0 || yn == 0) throw std::invalid_argument("empty operand");
  // The widest chunks for which no coefficient of the product can reach
  // the modulus: min(na, nb) (2^b - 1)^2 < p1 p2 (p3).
  // (Lengths below 3 2^32 never need chunks narrower than 45 bits;
  // Accumulate counts on 44 at least.)
  for (unsigned bits = set.max_chunk_bits; bits >= 44; --bits) {
    const std::size_t na = ChunksOf(xn, bits);
    const std::size_t nb = ChunksOf(yn, bits);
    if (2.0 * bits + std::log2(static_cast<double>(std::min(na, nb))) >= set.log2_modulus) continue;
    // The shortest length 2^k or 3 2^j that holds the product's
    // coefficients (rows and columns at least 8 each).
    const std::size_t need =
        min_bits == 0 ? na + nb - 1
                      : std::max<std::size_t>({static_cast<std::size_t>((min_bits + bits - 1) / bits), na, nb});
    const unsigned k = std::max(6u, Log2Ceil(need));
    const unsigned j = std::max(7u, Log2Ceil((need + 2) / 3));
    const bool three = j < k && (std::size_t{3} << j) < (std::size_t{1} << k);
    if ((three ? j : k) > kMaxLogN) throw std::length_error("product too large for the transform");
    Layout l;
    if (three) {
      // R = 3 2^a, C = 2^(j - a), as square as can be.
      const unsigned a = (j - 1) / 2;
      l.shape.n = std::size_t{3} << j;
      l.shape.rows = std::size_t{3} << a;
      l.shape.cols = std::size_t{1} << (j - a);
      l.shape.three = true;
    } else {
      l.shape.n = std::size_t{1} << k;
      l.shape.rows = std::size_t{1} << ((k + 1) / 2);
      l.shape.cols = std::size_t{1} << (k / 2);
    }
    l.shape.chunk_bits = bits;
    l.x_chunks = na;
    l.y_chunks = nb;
    return l;
  }
  throw std::length_error("product too large for the transform");
}

// Stage tables of a len-point transform with root w: entry h + j is
// (w^(len / 2h))^j.
void StageTable(std::uint64_t w, std::size_t len, std::uint64_t p, std::vector<std::uint64_t>& t,
                std::vector<std::uint64_t>& ts) {
  t.assign(len, 0);
  ts.assign(len, 0);
  for (std::size_t h = len / 2; h >= 1; h /= 2) {
    const std::uint64_t step = PowMod(w, len / (2 * h), p);
    std::uint64_t x = 1;
    for (std::size_t j = 0; j < h; ++j) {
      t[h + j] = x;
      ts[h + j] = ShoupQuotient(x, p);
      x = MulMod(x, step, p);
    }
  }
}

// The table words of a kernel that wants doubles (TableForm::kDouble): a
// residue as the bits of a double, and the quotient w / p beside a twiddle.
std::uint64_t DoubleWord(std::uint64_t w) { return std::bit_cast<std::uint64_t>(static_cast<double>(w)); }
std::uint64_t DoubleQuotient(std::uint64_t w, std::uint64_t p) {
  return std::bit_cast<std::uint64_t>(static_cast<double>(w) / static_cast<double>(p));
}
// Twiddles w with their Shoup quotients ws, made doubles.
void ToDoubles(std::uint64_t p, std::vector<std::uint64_t>& w, std::vector<std::uint64_t>& ws) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    ws[i] = DoubleQuotient(w[i], p);
    w[i] = DoubleWord(w[i]);
  }
}

PrimeTables Tables(const PrimeSet& set, unsigned prime, const Shape& s, detail::TableForm form) {
  PrimeTables t;
  const std::uint64_t p = set.primes[prime];
  t.p = p;
  std::uint64_t inv = p;  // Newton's iteration for p^-1 mod 2^64
  for (int i = 0; i < 6; ++i) inv *= 2 - p * inv;
  // Montgomery's factor: 2^52, or 2^64 for 64-bit words.
  const bool words64 = form == detail::TableForm::kInteger64;
  t.p_inv = words64 ? inv : inv & kMask52;
  t.two50 = (std::uint64_t{1} << 50) % p;
  t.one_mont = words64 ? static_cast<std::uint64_t>((u128{1} << 64) % p) : (std::uint64_t{1} << 52) % p;
  const std::uint64_t r52 = t.one_mont;
  t.scale = MulMod(MulMod(r52, r52, p), InvMod(s.n % p, p), p);

  const std::uint64_t w = PowMod(set.generators[prime], (p - 1) / s.n, p);
  const std::uint64_t w_inv = InvMod(w, p);
  // The column transforms' radix-2 part: R2 points with root omega_R^(R/R2).
  const std::size_t r2 = s.three ? s.rows / 3 : s.rows;
  const std::uint64_t col_step = s.three ? 3 * s.cols : s.cols;
  StageTable(PowMod(w, col_step, p), r2, p, t.col_w, t.col_ws);
  StageTable(PowMod(w_inv, col_step, p), r2, p, t.col_inv_w, t.col_inv_ws);
  StageTable(PowMod(w, s.rows, p), s.cols, p, t.row_w, t.row_ws);
  StageTable(PowMod(w_inv, s.rows, p), s.cols, p, t.row_inv_w, t.row_inv_ws);
  if (s.three) {
    auto twiddles = [&](std::uint64_t root, std::vector<std::uint64_t>& w1,
                        std::vector<std::uint64_t>& w1s, std::vector<std::uint64_t>& w2,
                        std::vector<std::uint64_t>& w2s) {
      w1.resize(r2), w1s.resize(r2), w2.resize(r2), w2s.resize(r2);
      const std::uint64_t root2 = MulMod(root, root, p);
      std::uint64_t x = 1, y = 1;
      for (std::size_t j = 0; j < r2; ++j) {
        w1[j] = x, w1s[j] = ShoupQuotient(x, p);
        w2[j] = y, w2s[j] = ShoupQuotient(y, p);
        x = MulMod(x, root, p);
        y = MulMod(y, root2, p);
      }
    };
    twiddles(PowMod(w, s.cols, p), t.col3_w1, t.col3_w1s, t.col3_w2, t.col3_w2s);
    twiddles(PowMod(w_inv, s.cols, p), t.col3_inv_w1, t.col3_inv_w1s, t.col3_inv_w2,
             t.col3_inv_w2s);
    t.cube = PowMod(w, s.n / 3, p);
    t.cube_s = ShoupQuotient(t.cube, p);
    t.cube_inv = PowMod(w_inv, s.n / 3, p);
    t.cube_inv_s = ShoupQuotient(t.cube_inv, p);
  }

  // Row r of the column transforms' output holds frequency bitrev(r), or
  // 3 bitrev(r mod R2) + r div R2 after a radix-3 stage.
  const unsigned log_rows = Log2Ceil(r2);
  t.row_base.resize(s.rows);
  t.row_inv_base.resize(s.rows);
  std::uint64_t x = 1, y = 1;
  std::vector<std::uint64_t> pw(s.rows), pw_inv(s.rows);
  for (std::size_t r = 0; r < s.rows; ++r) {
    pw[r] = x;
    pw_inv[r] = y;
    x = MulMod(x, w, p);
    y = MulMod(y, w_inv, p);
  }
  for (std::size_t r = 0; r < s.rows; ++r) {
    const std::size_t i = r % r2;
    std::size_t rev = 0;
    for (unsigned b = 0; b < log_rows; ++b) rev |= ((i >> b) & 1) << (log_rows - 1 - b);
    if (s.three) rev = 3 * rev + r / r2;
    t.row_base[r] = MulMod(pw[rev], r52, p);
    t.row_inv_base[r] = MulMod(pw_inv[rev], r52, p);
  }
  if (form == detail::TableForm::kInteger64) {
    auto requotient = [&](const std::vector<std::uint64_t>& w, std::vector<std::uint64_t>& ws) {
      for (std::size_t i = 0; i < w.size(); ++i) ws[i] = ShoupQuotient64(w[i], p);
    };
    requotient(t.col_w, t.col_ws);
    requotient(t.col_inv_w, t.col_inv_ws);
    requotient(t.row_w, t.row_ws);
    requotient(t.row_inv_w, t.row_inv_ws);
    requotient(t.col3_w1, t.col3_w1s);
    requotient(t.col3_w2, t.col3_w2s);
    requotient(t.col3_inv_w1, t.col3_inv_w1s);
    requotient(t.col3_inv_w2, t.col3_inv_w2s);
    t.cube_s = ShoupQuotient64(t.cube, p);
    t.cube_inv_s = ShoupQuotient64(t.cube_inv, p);
  }
  if (form == detail::TableForm::kDouble) {
    // Plain residues instead of Montgomery forms, twiddles with w / p.
    const std::uint64_t r52_inv = InvMod(r52, p);
    for (auto* base : {&t.row_base, &t.row_inv_base})
      for (std::uint64_t& x : *base) x = DoubleWord(MulMod(x, r52_inv, p));
    t.one_mont = DoubleWord(1);
    t.scale = DoubleWord(InvMod(s.n % p, p));
    ToDoubles(p, t.col_w, t.col_ws);
    ToDoubles(p, t.col_inv_w, t.col_inv_ws);
    ToDoubles(p, t.row_w, t.row_ws);
    ToDoubles(p, t.row_inv_w, t.row_inv_ws);
    ToDoubles(p, t.col3_w1, t.col3_w1s);
    ToDoubles(p, t.col3_w2, t.col3_w2s);
    ToDoubles(p, t.col3_inv_w1, t.col3_inv_w1s);
    ToDoubles(p, t.col3_inv_w2, t.col3_inv_w2s);
    t.cube_s = DoubleQuotient(t.cube, p);
    t.cube = DoubleWord(t.cube);
    t.cube_inv_s = DoubleQuotient(t.cube_inv, p);
    t.cube_inv = DoubleWord(t.cube_inv);
  }
  return t;
}

using Buffer = BufferPool::Buffer;

// n words, 64-byte aligned. Large buffers are blocks of LargeBlocks: on
// huge pages from 8 MiB on (the column passes stride through the whole
// buffer, which costs a TLB miss per row on small pages), and made of the
// pages of blocks freed before, GMP's numbers among them, rather than
// fresh ones the system must clear. Small ones come from malloc.
std::uint64_t* AllocateWords(std::size_t n) {
  const std::size_t bytes = n * sizeof(std::uint64_t);
  if (bytes >= LargeBlocks::kLargeBytes)
    return static_cast<std::uint64_t*>(LargeBlocks::Instance().Allocate(bytes));
  void* p = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<std::uint64_t*>(p);
}

void FreeWords(std::uint64_t* p, std::size_t n) {
  if (n * sizeof(std::uint64_t) >= LargeBlocks::kLargeBytes)
    LargeBlocks::Instance().Free(p);
  else
    std::free(p);
}

Buffer Allocate(std::size_t n, BufferPool* pool) {
  if (pool != nullptr) return pool->Take(n);
  return Buffer(AllocateWords(n), BufferPool::Release{nullptr, n});
}

// f(begin, end) over [0, count) cut into `threads` ranges of whole `align`s.
template <class F>
void ParallelFor(unsigned threads, std::size_t count, std::size_t align, F f) {
  const std::size_t units = (count + align - 1) / align;
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, units));
  std::vector<std::future<void>> jobs;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    const std::size_t end = std::min(count, (units * (i + 1) / parts) * align);
    if (i + 1 == parts) {
      f(i, begin, end);
    } else {
      jobs.push_back(std::async(std::launch::async, f, i, begin, end));
    }
    begin = end;
  }
  for (auto& j : jobs) j.get();
}

// Garner's constants of the Chinese remainder theorem for the primes of a
// set.
detail::GarnerConstants Garner(const PrimeSet& set) {
  const std::uint64_t p1 = set.primes[0], p2 = set.primes[1], p3 = set.primes[2];
  detail::GarnerConstants g;
  g.p1 = p1;
  g.p2 = p2;
  g.inv12 = InvMod(p1 % p2, p2);
  g.inv12s64 = ShoupQuotient64(g.inv12, p2);
  if (set.count == 2) return g;
  g.p3 = p3;
  const u128 p12 = static_cast<u128>(p1) * p2;
  g.p12_0 = static_cast<std::uint64_t>(p12) & kMask52;
  g.p12_1 = static_cast<std::uint64_t>(p12 >> 52);
  g.inv12s = ShoupQuotient(g.inv12, p2);
  g.p1m3 = p1 % p3;
  g.p1m3s = ShoupQuotient(g.p1m3, p3);
  g.inv123 = InvMod(MulMod(p1 % p3, p2 % p3, p3), p3);
  g.inv123s = ShoupQuotient(g.inv123, p3);
  return g;
}

// The limbs that coefficients of the product (each `limbs` limbs, 2 or 3,
// in res; coefficient i at bit i bits) write into r, for the coefficients
// from i0 (bits i0 a multiple of 64) on, given in order, block by block,
// each block as soon as Garner's step has made it (while it is in the
// cache). The limbs from bits i0 / 64 to `end` go into r; what the
// coefficients carry beyond end is left in tail.
//
// Each coefficient c_i is cut into digits of `bits` bits,
// c_i = e0 + e1 X + e2 X^2 with X = 2^bits (bits >= 44 keeps e2 below
// 2^62), so that the sum is that of s_i X^i with s_i = e0_i + e1_(i-1) +
// e2_(i-2) < 2^64: one word per digit, a small carry from one to the
// next, and the digits packed into limbs as they come.
template <unsigned limbs>
class Accumulator {
 public:
  Accumulator(unsigned bits, std::size_t i0, std::uint64_t* r, std::size_t end, std::uint64_t* tail)
      : bits_(bits), mask_((std::uint64_t{1} << bits) - 1), r_(r), end_(end), tail_(tail),
        out_(static_cast<std::size_t>(std::uint64_t{bits} * i0 / 64)) {
    std::fill(tail, tail + 5, 0);
  }

  // Coefficients [i0, i1), the next ones.
  void Add(const std::uint64_t* const res[3], std::size_t i0, std::size_t i1) {
    const unsigned up1 = 64 - bits_, down2 = 2 * bits_ - 64, up2 = 128 - 2 * bits_;
    for (std::size_t i = i0; i < i1; ++i) {
      const std::uint64_t v0 = res[0][i], v1 = res[1][i];
      const std::uint64_t e1 = ((v0 >> bits_) | (v1 << up1)) & mask_;
      std::uint64_t e2 = v1 >> down2;
      if constexpr (limbs == 3) e2 |= res[2][i] << up2;
      const std::uint64_t sum = (v0 & mask_) + e1_prev_ + e2_prev2_ + carry_;
      carry_ = sum >> bits_;
      Digit(sum & mask_);
      e1_prev_ = e1, e2_prev2_ = e2_prev_, e2_prev_ = e2;
    }
  }

  // The two digits past the last coefficient and the carry out of them;
  // the limbs up to end that nothing reached are zero.
  void Finish() {
    std::uint64_t sum = e1_prev_ + e2_prev2_ + carry_;
    Digit(sum & mask_);
    sum = e2_prev_ + (sum >> bits_);
    Digit(sum & mask_);
    Digit(sum >> bits_);
    if (have_ > 0) Put(limb_);
    while (out_ < end_) Put(0);
  }

 private:
  void Put(std::uint64_t limb) {
    if (out_ < end_)
      r_[out_] = limb;
    else if (out_ - end_ < 5)
      tail_[out_ - end_] = limb;
    else if (limb != 0)
      throw std::logic_error("transform product overflowed its limbs");
    ++out_;
  }
  // The next digit, below 2^bits, into the limb being filled.
  void Digit(std::uint64_t t) {
    limb_ |= t << have_;
    if (have_ + bits_ >= 64) {  // (have_ > 0 here, since bits_ < 64)
      Put(limb_);
      limb_ = t >> (64 - have_);
      have_ = have_ + bits_ - 64;
    } else {
      have_ += bits_;
    }
  }

  unsigned bits_;
  std::uint64_t mask_;
  std::uint64_t* r_;
  std::size_t end_;
  std::uint64_t* tail_;
  std::size_t out_;
  std::uint64_t limb_ = 0;  // its low have_ bits so far
  unsigned have_ = 0;
  std::uint64_t carry_ = 0, e1_prev_ = 0, e2_prev2_ = 0, e2_prev_ = 0;
};

// r[at, n) += the five limbs of tail; the sum must fit in n limbs.
void AddTail(std::uint64_t* r, std::size_t n, std::size_t at, const std::uint64_t tail[5]) {
  unsigned char carry = 0;
  for (std::size_t k = 0; at + k < n && (k < 5 || carry != 0); ++k) {
    const std::uint64_t t = k < 5 ? tail[k] : 0;
    const u128 sum = static_cast<u128>(r[at + k]) + t + carry;
    r[at + k] = static_cast<std::uint64_t>(sum);
    carry = static_cast<unsigned char>(sum >> 64);
  }
  bool lost = carry != 0;
  for (std::size_t k = n > at ? n - at : 0; k < 5; ++k) lost |= tail[k] != 0;
  if (lost) throw std::logic_error("transform product overflowed its limbs");
}

// The kernel that kBest stands for; kBest until ChooseKernel.
std::atomic<Kernels> chosen_kernel{Kernels::kBest};

Kernel PickKernel(Kernels kernels) {
  if (kernels == Kernels::kBest) kernels = ChosenKernel();
  if (!CanRun(kernels, ThisProcessor()))
    throw std::invalid_argument("this processor cannot run the " + std::string(KernelName(kernels)) +
                                " transform kernel");
  switch (kernels) {
#if defined(PI_NTT_HAVE_X86_KERNELS)
    case Kernels::kAvx512:
      return detail::Avx512Kernel();
    case Kernels::kAvx2:
      return detail::Avx2Kernel();
#endif
    default:
      return detail::PortableKernel();
  }
}

}  // namespace

void BufferPool::Release::operator()(std::uint64_t* p) const {
  if (pool != nullptr)
    pool->Give(p, words);
  else
    FreeWords(p, words);
}

BufferPool::Buffer BufferPool::Take(std::size_t words) {
  // Products whose buffers are too large to keep come at the top of a
  // computation, where its memory peaks: the idle buffers go first.
  if (words * sizeof(std::uint64_t) > largest_kept()) {
    Clear();
    return Buffer(AllocateWords(words), Release{this, words});
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The shortest idle buffer that holds `words` (and no more than twice
    // that: a far larger one is better kept for its own length).
    const auto it = idle_.lower_bound(words);
    if (it != idle_.end() && it->first <= 2 * words) {
      std::uint64_t* p = it->second.back().second;
      const std::size_t have = it->first;
      it->second.pop_back();
      if (it->second.empty()) idle_.erase(it);
      idle_bytes_ -= have * sizeof(std::uint64_t);
      return Buffer(p, Release{this, have});
    }
  }
  return Buffer(AllocateWords(words), Release{this, words});
}

void BufferPool::Give(std::uint64_t* p, std::size_t words) {
  const std::size_t bytes = words * sizeof(std::uint64_t);
  std::vector<std::pair<std::uint64_t*, std::size_t>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes > largest_kept()) {
      dropped.emplace_back(p, words);
    } else {
      // Make room by dropping the buffers given back longest ago.
      while (idle_bytes_ + bytes > limit_) {
        auto oldest = idle_.begin();
        for (auto it = idle_.begin(); it != idle_.end(); ++it)
          if (it->second.front().first < oldest->second.front().first) oldest = it;
        dropped.emplace_back(oldest->second.front().second, oldest->first);
        idle_bytes_ -= oldest->first * sizeof(std::uint64_t);
        oldest->second.erase(oldest->second.begin());
        if (oldest->second.empty()) idle_.erase(oldest);
      }
      idle_[words].emplace_back(++clock_, p);
      idle_bytes_ += bytes;
    }
  }
  for (const auto& [d, n] : dropped) FreeWords(d, n);
}

void BufferPool::Clear() {
  std::vector<std::pair<std::uint64_t*, std::size_t>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [words, list] : idle_)
      for (auto& entry : list) dropped.emplace_back(entry.second, words);
    idle_.clear();
    idle_bytes_ = 0;
  }
  for (const auto& [d, n] : dropped) FreeWords(d, n);
}

std::size_t BufferPool::idle_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_bytes_;
}

Processor ThisProcessor() {
  Processor p;
#if defined(PI_NTT_HAVE_X86_KERNELS)
  // (These also ask whether the system saves the registers they need.)
  p.avx512_ifma = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
  p.avx2_fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
  return p;
}

std::string_view KernelName(Kernels k) {
  switch (k == Kernels::kBest ? ChosenKernel() : k) {
    case Kernels::kAvx512:
      return "avx512";
    case Kernels::kAvx2:
      return "avx2";
    default:
      return "portable";
  }
}

std::optional<Kernels> KernelNamed(std::string_view name) {
  for (Kernels k : {Kernels::kAvx512, Kernels::kAvx2, Kernels::kPortable})
    if (name == KernelName(k)) return k;
  return std::nullopt;
}

std::string_view KernelNeeds(Kernels k) {
  switch (k) {
    case Kernels::kAvx512:
      return "AVX-512 IFMA";
    case Kernels::kAvx2:
      return "AVX2 and FMA";
    default:
      return "";
  }
}

bool CanRun(Kernels k, const Processor& cpu) {
  switch (k) {
#if defined(PI_NTT_HAVE_X86_KERNELS)
    case Kernels::kAvx512:
      return cpu.avx512_ifma;
    case Kernels::kAvx2:
      return cpu.avx2_fma;
#endif
    case Kernels::kPortable:
      return true;
    default:
      return false;
  }
}

Kernels BestKernel(const Processor& cpu) {
  for (Kernels k : {Kernels::kAvx512, Kernels::kAvx2})
    if (CanRun(k, cpu)) return k;
  return Kernels::kPortable;
}

Kernels ChosenKernel() {
  const Kernels k = chosen_kernel.load();
  return k == Kernels::kBest ? BestKernel(ThisProcessor()) : k;
}

void ChooseKernel(Kernels k) {
  if (k != Kernels::kBest && !CanRun(k, ThisProcessor()))
    throw std::invalid_argument("this processor cannot run the " + std::string(KernelName(k)) +
                                " transform kernel");
  chosen_kernel.store(k);
}

std::size_t BufferBytes(std::size_t xn, std::size_t yn, bool square, Kernels kernels) {
  const PrimeSet& set = *PickKernel(kernels).primes;
  return (set.count + (square ? 0 : 1)) * Choose(set, xn, yn).shape.n * sizeof(std::uint64_t);
}

namespace {

// Small transforms take less time than starting threads for their passes.
unsigned ThreadsFor(const Shape& s, unsigned threads) {
  constexpr std::size_t kThreadedLength = std::size_t{1} << 15;
  return s.n < kThreadedLength ? 1 : std::max(1u, threads);
}

// r[0, n) = the sum of coefficients [0, coefficients) of a product, one
// buffer of residues in [0, p) per prime in res (which Garner's step
// overwrites), coefficient i at bit i * chunk_bits; what they carry past
// limb n must be zero.
void Recombine(const Kernel& kernel, const Shape& s, std::size_t coefficients,
               std::uint64_t* const res[3], std::uint64_t* r, std::size_t n, unsigned threads) {
  const PrimeSet& set = *kernel.primes;
  // Coefficient i of the product goes in at bit i * chunk_bits; ranges of 64
  // coefficients start on a limb.
  const detail::GarnerConstants garner = Garner(set);
  const std::uint64_t* const parts[3] = {res[0], res[1], res[2]};
  const std::size_t pieces = std::max<std::size_t>(1, std::min<std::size_t>(threads, (coefficients + 63) / 64));
  std::vector<std::array<std::uint64_t, 5>> tails(pieces);
  std::vector<std::size_t> ends(pieces);
  ParallelFor(threads, coefficients, 64, [&](std::size_t part, std::size_t i0, std::size_t i1) {
    const std::size_t end =
        i1 == coefficients ? n : static_cast<std::size_t>(std::uint64_t{s.chunk_bits} * i1 / 64);
    ends[part] = end;
    // Garner's step and the carries a block at a time, the block still in
    // the cache for the second.
    constexpr std::size_t kBlock = 1024;
    auto run = [&](auto accumulator) {
      for (std::size_t b = i0; b < i1; b += kBlock) {
        const std::size_t e = std::min(i1, b + kBlock);
        kernel.garner(garner, res[0], res[1], res[2], b, e);
        accumulator.Add(parts, b, e);
      }
      accumulator.Finish();
    };
    if (set.count == 3)
      run(Accumulator<3>(s.chunk_bits, i0, r, end, tails[part].data()));
    else
      run(Accumulator<2>(s.chunk_bits, i0, r, end, tails[part].data()));
  });
  for (std::size_t part = 0; part < pieces; ++part) AddTail(r, n, ends[part], tails[part].data());
}

// r[0, n) = the sum of the coefficients of the cyclic convolution of x's
// and y's chunks, coefficient i at bit i * chunk_bits; with wrapped, all
// the transform's coefficients, else those of the product x y (then n =
// xn + yn, and that is the product).
void Convolve(const Kernel& kernel, const Layout& layout, bool wrapped, std::uint64_t* r,
              std::size_t n, const std::uint64_t* x, std::size_t xn, const std::uint64_t* y,
              std::size_t yn, unsigned threads, BufferPool* pool) {
  const Shape& s = layout.shape;
  threads = ThreadsFor(s, threads);
  const PrimeSet& set = *kernel.primes;
  const bool square = x == y && xn == yn;
  const Operand a{x, xn, layout.x_chunks};
  const Operand b{y, yn, layout.y_chunks};
  const std::size_t blocks = s.cols / 8, groups = s.rows / 8;
  const std::size_t a_rows = RowsHolding(s, a.chunks), b_rows = RowsHolding(s, b.chunks);

  std::array<Buffer, 3> res;
  Buffer other;
  if (!square) other = Allocate(s.n, pool);
  for (unsigned q = 0; q < set.count; ++q) {
    res[q] = Allocate(s.n, pool);
    const PrimeTables t = Tables(set, q, s, kernel.form);
    std::uint64_t* out = res[q].get();
    std::uint64_t* tmp = other.get();
    ParallelFor(threads, std::max(a_rows, b_rows), 1, [&](std::size_t, std::size_t r0, std::size_t r1) {
      kernel.fill(s, a, out, std::min(r0, a_rows), std::min(r1, a_rows));
      if (!square) kernel.fill(s, b, tmp, std::min(r0, b_rows), std::min(r1, b_rows));
    });
    ParallelFor(threads, blocks, 1, [&](std::size_t, std::size_t b0, std::size_t b1) {
      kernel.column_forward(s, t, a_rows, out, b0, b1);
      if (!square) kernel.column_forward(s, t, b_rows, tmp, b0, b1);
    });
    ParallelFor(threads, groups, 1, [&](std::size_t, std::size_t g0, std::size_t g1) {
      kernel.rows(s, t, out, square ? nullptr : tmp, g0, g1);
    });
    ParallelFor(threads, blocks, 1, [&](std::size_t, std::size_t b0, std::size_t b1) {
      kernel.column_inverse(s, t, out, b0, b1);
    });
  }
  other.reset();
  std::uint64_t* const parts[3] = {res[0].get(), res[1].get(), res[2].get()};
  Recombine(kernel, s, wrapped ? s.n : layout.x_chunks + layout.y_chunks - 1, parts, r, n, threads);
}

// rb[0, xn + yn) = x y and rc[0, xn + zn) = x z on the layout of the longer
// product: x's coefficients transformed once for both.
void ConvolveTwo(const Kernel& kernel, const Layout& layout, std::uint64_t* rb, std::uint64_t* rc,
                 const std::uint64_t* x, std::size_t xn, const std::uint64_t* y, std::size_t yn,
                 const std::uint64_t* z, std::size_t zn, unsigned threads, BufferPool* pool) {
  const Shape& s = layout.shape;
  threads = ThreadsFor(s, threads);
  const PrimeSet& set = *kernel.primes;
  const Operand a{x, xn, ChunksOf(xn, s.chunk_bits)};
  const Operand b{y, yn, ChunksOf(yn, s.chunk_bits)};
  const Operand c{z, zn, ChunksOf(zn, s.chunk_bits)};
  const std::size_t blocks = s.cols / 8, groups = s.rows / 8;
  const std::size_t a_rows = RowsHolding(s, a.chunks), b_rows = RowsHolding(s, b.chunks),
                    c_rows = RowsHolding(s, c.chunks);

  std::array<Buffer, 3> res_b, res_c;
  Buffer transformed = Allocate(s.n, pool);
  for (unsigned q = 0; q < set.count; ++q) {
    res_b[q] = Allocate(s.n, pool);
    res_c[q] = Allocate(s.n, pool);
    const PrimeTables t = Tables(set, q, s, kernel.form);
    std::uint64_t* at = transformed.get();
    std::uint64_t* bt = res_b[q].get();
    std::uint64_t* ct = res_c[q].get();
    ParallelFor(threads, std::max({a_rows, b_rows, c_rows}), 1, [&](std::size_t, std::size_t r0, std::size_t r1) {
      kernel.fill(s, a, at, std::min(r0, a_rows), std::min(r1, a_rows));
      kernel.fill(s, b, bt, std::min(r0, b_rows), std::min(r1, b_rows));
      kernel.fill(s, c, ct, std::min(r0, c_rows), std::min(r1, c_rows));
    });
    ParallelFor(threads, blocks, 1, [&](std::size_t, std::size_t b0, std::size_t b1) {
      kernel.column_forward(s, t, a_rows, at, b0, b1);
      kernel.column_forward(s, t, b_rows, bt, b0, b1);
      kernel.column_forward(s, t, c_rows, ct, b0, b1);
    });
    ParallelFor(threads, groups, 1, [&](std::size_t, std::size_t g0, std::size_t g1) {
      kernel.rows2(s, t, at, bt, ct, g0, g1);
    });
    ParallelFor(threads, blocks, 1, [&](std::size_t, std::size_t b0, std::size_t b1) {
      kernel.column_inverse(s, t, bt, b0, b1);
      kernel.column_inverse(s, t, ct, b0, b1);
    });
  }
  transformed.reset();
  std::uint64_t* const parts_b[3] = {res_b[0].get(), res_b[1].get(), res_b[2].get()};
  Recombine(kernel, s, a.chunks + b.chunks - 1, parts_b, rb, xn + yn, threads);
  for (Buffer& buffer : res_b) buffer.reset();
  std::uint64_t* const parts_c[3] = {res_c[0].get(), res_c[1].get(), res_c[2].get()};
  Recombine(kernel, s, a.chunks + c.chunks - 1, parts_c, rc, xn + zn, threads);
}

}  // namespace

void Multiply(std::uint64_t* r, const std::uint64_t* x, std::size_t xn, const std::uint64_t* y,
              std::size_t yn, unsigned threads, Kernels kernels, BufferPool* pool) {
  const Kernel kernel = PickKernel(kernels);
  Convolve(kernel, Choose(*kernel.primes, xn, yn), false, r, xn + yn, x, xn, y, yn, threads, pool);
}

void MultiplyTwo(std::uint64_t* rb, std::uint64_t* rc, const std::uint64_t* x, std::size_t xn,
                 const std::uint64_t* y, std::size_t yn, const std::uint64_t* z, std::size_t zn,
                 unsigned threads, Kernels kernels, BufferPool* pool) {
  const Kernel kernel = PickKernel(kernels);
  ConvolveTwo(kernel, Choose(*kernel.primes, xn, std::max(yn, zn)), rb, rc, x, xn, y, yn, z, zn,
              threads, pool);
}

std::size_t TransformLength(std::size_t xn, std::size_t yn, Kernels kernels) {
  return Choose(*PickKernel(kernels).primes, xn, yn).shape.n;
}

std::size_t BufferBytesTwo(std::size_t xn, std::size_t yn, std::size_t zn, Kernels kernels) {
  const PrimeSet& set = *PickKernel(kernels).primes;
  return (2 * set.count + 1) * Choose(set, xn, std::max(yn, zn)).shape.n * sizeof(std::uint64_t);
}

Wrap WrapFor(std::size_t xn, std::size_t yn, std::uint64_t min_bits, Kernels kernels) {
  Wrap w;
  w.min_bits = std::max<std::uint64_t>(1, min_bits);  // (0 asks Choose for the whole product)
  const Layout layout = Choose(*PickKernel(kernels).primes, xn, yn, w.min_bits);
  w.bits = std::uint64_t{layout.shape.chunk_bits} * layout.shape.n;
  w.buffer_bytes = 4 * layout.shape.n * sizeof(std::uint64_t);
  // Each coefficient is below 2^150: the sum stays below 2^(bits + 150).
  w.limbs = static_cast<std::size_t>((w.bits + 150) / 64 + 2);
  return w;
}

void MultiplyWrapped(std::uint64_t* r, const Wrap& wrap, const std::uint64_t* x, std::size_t xn,
                     const std::uint64_t* y, std::size_t yn, unsigned threads, Kernels kernels,
                     BufferPool* pool) {
  const Kernel kernel = PickKernel(kernels);
  const Layout layout = Choose(*kernel.primes, xn, yn, wrap.min_bits);
  if (std::uint64_t{layout.shape.chunk_bits} * layout.shape.n != wrap.bits)
    throw std::invalid_argument("wrap does not belong to these operands and kernel");
  Convolve(kernel, layout, true, r, wrap.limbs, x, xn, y, yn, threads, pool);
}

}  // namespace pl::digits::ntt
