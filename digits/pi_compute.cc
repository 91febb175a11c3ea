#include "digits/pi_compute.h"

#include "digits/large_blocks.h"
#include "digits/multiply.h"
#include "digits/newton.h"
#include "digits/spill_file.h"

#include <gmpxx.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <future>
#include <memory_resource>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace pl::digits {

void StringSink::Write(std::uint64_t offset, std::string_view digits) {
  if (offset > digits_.size() || digits.size() > digits_.size() - offset)
    throw std::runtime_error("digit range outside the requested count");
  std::memcpy(digits_.data() + offset, digits.data(), digits.size());
}

void FileSink::Write(std::uint64_t offset, std::string_view digits) {
  const char* p = digits.data();
  std::size_t left = digits.size();
  while (left > 0) {
    ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "writing the digits file");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

std::vector<PhaseWeight> ComputePhases() {
  // Shares of the time measured at 10^8 and 10^9 digits on two threads.
  return {{"series", 0.78}, {"square root", 0.02}, {"division", 0.07},
          {"decimal conversion", 0.13}};
}

namespace {

constexpr unsigned long kA = 13591409;
constexpr unsigned long kB = 545140134;
constexpr unsigned long kC3Over24 = 10939058860032000UL;  // 640320^3 / 24
constexpr double kDigitsPerTerm = 14.181647462725477;     // log10(640320^3 / 1728)
constexpr double kLog2Of10 = 3.321928094887362;

// Runs a and b, on two threads when `parallel`.
template <class A, class B>
void Both(bool parallel, A&& a, B&& b) {
  if (!parallel) {
    a();
    b();
    return;
  }
  auto left = std::async(std::launch::async, std::forward<A>(a));
  b();
  left.get();
}

// ---------------------------------------------------------------- series

struct Split {
  mpz_class P, Q, T;
};

// Progress of the series: the cost of a merge grows like size * log(size)^2
// (FFT multiplication, and slower memory for the largest numbers), times
// the extra work of products cut into pieces; the subtrees of at least
// kTrackTerms terms report their share when done. Numbers that wait on
// disk count too, so that the time left stays honest while they are
// written and read.
class SeriesMeter {
 public:
  static constexpr std::uint64_t kTrackTerms = 512;
  // Meter units of one byte written or read: disk at about 300 MB/s
  // against the series' pace on two threads here (10^8 and 10^9 digits).
  static constexpr double kUnitsPerDiskByte = 2000;

  SeriesMeter(std::uint64_t terms, std::size_t product_bytes, std::uint64_t disk_bytes,
              Progress& progress)
      : progress_(progress), product_bytes_(product_bytes) {
    // The top merge is not done as a merge (see ComputePiDigits).
    total_ = Cost(0, terms) - MergeCost(0, terms) + kUnitsPerDiskByte * static_cast<double>(disk_bytes);
  }
  void Finished(std::uint64_t a, std::uint64_t b, bool subtree) {
    const double c = subtree ? Cost(a, b) : MergeCost(a, b);
    if (total_ > 0) progress_.Advance(kSeries, c / total_);
  }
  // Meter units of the whole series.
  double total() const { return total_; }
  void Disk(std::uint64_t bytes) {
    if (total_ > 0) progress_.Advance(kSeries, kUnitsPerDiskByte * static_cast<double>(bytes) / total_);
  }

  double MergeCost(std::uint64_t a, std::uint64_t b) const {
    const double n = static_cast<double>(b - a);
    const double bits = n * (53.3 + 9.97 * std::log2(static_cast<double>(b) + 2));
    const double lg = std::log2(bits + 2);
    // Its products take operands of about 80 bits a term of either half
    // (Q and T; P is smaller).
    const auto limbs = static_cast<std::size_t>(n * 40 / 64);
    return bits * lg * lg * ProductCost(limbs, limbs, product_bytes_);
  }
  // Whole subtree [a, b): merges down to kTrackTerms, then an estimate.
  double Cost(std::uint64_t a, std::uint64_t b) const {
    if (b - a <= kTrackTerms)
      return MergeCost(a, b) * std::log2(static_cast<double>(b - a) + 1);
    const std::uint64_t m = a + (b - a) / 2;
    return Cost(a, m) + Cost(m, b) + MergeCost(a, b);
  }

 private:
  Progress& progress_;
  std::size_t product_bytes_;
  double total_ = 0;
};

// ------------------------------------------ common factors of small nodes
//
// P(a,m) and Q(m,b) share many small primes. Dividing both by their common
// part g before the merge divides P, Q and T of the merged node by g, which
// leaves every ratio above unchanged and makes all the numbers above
// smaller. The common part is found from factorizations, which are kept for
// the nodes of at most SeriesMeter::kTrackTerms terms only.
//
// Only small primes can be common. A prime that divides p(j) and q(k) =
// k^3 C^3/24, j < k in one node of L terms, divides k and one of 6j-5,
// 2j-1, 6j-1, so it divides 6(k-j)+5, 2(k-j)+1 or 6(k-j)+1, all at most
// 6L + 5; or it is one of the primes of C^3/24. The factorizations keep
// just the primes up to 6L + 5: they stay short, and the larger ones could
// never be divided out.

// A factorization: (prime, exponent) pairs, sorted by prime. A node's
// factorizations all live in one arena that goes when the node is summed
// (they are many and short-lived).
using Factors = std::pmr::vector<std::pair<std::uint32_t, std::uint32_t>>;

Factors Merged(const Factors& x, const Factors& y) {
  Factors r(x.get_allocator());
  r.reserve(x.size() + y.size());
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (x[i].first < y[j].first) {
      r.push_back(x[i++]);
    } else if (y[j].first < x[i].first) {
      r.push_back(y[j++]);
    } else {
      r.emplace_back(x[i].first, x[i].second + y[j].second);
      ++i;
      ++j;
    }
  }
  r.insert(r.end(), x.begin() + static_cast<std::ptrdiff_t>(i), x.end());
  r.insert(r.end(), y.begin() + static_cast<std::ptrdiff_t>(j), y.end());
  return r;
}

// Throws unless z has room for `limbs` limbs. The numbers of a small node
// live on a LimbStack, and GMP would reallocate one that lacks the room
// with memory functions that do not own it.
void Room(mpz_srcptr z, std::size_t limbs) {
  if (limbs > static_cast<std::size_t>(z->_mp_alloc))
    throw std::logic_error("a small node's number outgrew its bound");
}

// GMP's operations on a small node's numbers, each after checking the room
// it asks of z (a product the sum of the operands' sizes, a sum the larger
// and one more).
void Mul(mpz_ptr z, mpz_srcptr x, mpz_srcptr y) {
  Room(z, mpz_size(x) + mpz_size(y));
  mpz_mul(z, x, y);
}
void MulUi(mpz_ptr z, mpz_srcptr x, unsigned long y) {
  Room(z, mpz_size(x) + 1);
  mpz_mul_ui(z, x, y);
}
void Add(mpz_ptr z, mpz_srcptr x, mpz_srcptr y) {
  Room(z, std::max(mpz_size(x), mpz_size(y)) + 1);
  mpz_add(z, x, y);
}

// The exponents of 2, 3, 5, 23 and 29, the primes of C^3/24 = 2^15 3^2 5^3
// 23^3 29^3. They divide every q(k) and many p(k), so they are counted
// here rather than listed, which keeps the lists short.
constexpr std::uint32_t kConstantPrimes[5] = {2, 3, 5, 23, 29};
constexpr std::uint32_t kConstantPowers[5] = {15, 2, 3, 3, 3};
using ConstantPart = std::array<std::uint32_t, 5>;

// Removes the common part of the factorizations (x, cx) and (y, cy) from
// both; sets g to it.
void RemoveCommon(Factors& x, ConstantPart& cx, Factors& y, ConstantPart& cy, mpz_ptr g) {
  mpz_set_ui(g, 1);
  unsigned long acc = 1;
  const auto take = [&](std::uint32_t prime, std::uint32_t e) {
    for (std::uint32_t k = 0; k < e; ++k) {
      if (acc > (~0UL >> 32)) {
        MulUi(g, g, acc);
        acc = 1;
      }
      acc *= prime;
    }
  };
  for (std::size_t c = 0; c < cx.size(); ++c) {
    const std::uint32_t e = std::min(cx[c], cy[c]);
    take(kConstantPrimes[c], e);
    cx[c] -= e;
    cy[c] -= e;
  }
  std::size_t i = 0, j = 0, xo = 0, yo = 0;
  while (i < x.size() && j < y.size()) {
    if (x[i].first < y[j].first) {
      x[xo++] = x[i++];
    } else if (y[j].first < x[i].first) {
      y[yo++] = y[j++];
    } else {
      const std::uint32_t e = std::min(x[i].second, y[j].second);
      take(x[i].first, e);
      if (x[i].second > e) x[xo++] = {x[i].first, x[i].second - e};
      if (y[j].second > e) y[yo++] = {y[j].first, y[j].second - e};
      ++i;
      ++j;
    }
  }
  while (i < x.size()) x[xo++] = x[i++];
  while (j < y.size()) y[yo++] = y[j++];
  x.resize(xo);
  y.resize(yo);
  MulUi(g, g, acc);
}

// The odd primes up to 6 kTrackTerms + 5, for sieving the values of one
// node's terms: for each, the k with 6k-5, 2k-1 and 6k-1 = 0 mod p (none
// where p divides 6 or 2), and the inverse of p modulo 2^64 with the
// largest quotient: x is a multiple of p exactly when x p^-1 mod 2^64 is at
// most (2^64 - 1) / p, and that product is then x / p (a multiplication
// where a division would take tens of cycles).
class SmallPrimes {
 public:
  // value(k) = c1 k - c0: 6k-5, 2k-1, 6k-1, k.
  static constexpr std::uint64_t kC1[4] = {6, 2, 6, 1};
  static constexpr std::uint64_t kC0[4] = {5, 1, 1, 0};
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  struct Prime {
    std::uint32_t p;
    std::uint32_t root[4];  // k mod p where value(k) = 0 mod p, or kNone
    std::uint64_t inverse, most;
    int constant;  // its place in kConstantPrimes, or -1
  };

  SmallPrimes() {
    constexpr std::uint32_t limit = 6 * SeriesMeter::kTrackTerms + 5;
    std::vector<bool> composite(limit + 1, false);
    for (std::uint32_t p = 2; p <= limit; ++p) {
      if (composite[p]) continue;
      for (std::uint64_t q = std::uint64_t{p} * p; q <= limit; q += p) composite[q] = true;
      if (p == 2) continue;
      Prime x{p, {}, p, ~std::uint64_t{0} / p, -1};
      for (int c = 0; c < 5; ++c)
        if (kConstantPrimes[c] == p) x.constant = c;
      for (int k = 0; k < 5; ++k) x.inverse *= 2 - p * x.inverse;  // p p = 1 mod 8; bits double
      for (int v = 0; v < 4; ++v) {
        x.root[v] = kNone;
        for (std::uint32_t k = 0; k < p; ++k)
          if ((kC1[v] * k + p - kC0[v] % p) % p == 0) {
            x.root[v] = k;
            break;
          }
      }
      primes.push_back(x);
    }
  }
  std::vector<Prime> primes;
};

// The factorizations of p(k) = (6k-5)(2k-1)(6k-1) and q(k) = k^3 C^3/24 for
// k in [a, b), 1 <= a, b - a <= kTrackTerms, in the primes up to 6
// kTrackTerms + 5: fp and fq the listed primes, cp and cq those of the
// constant. By sieving each of the four progressions. (A prime divides at
// most one of 6k-5, 2k-1 and 6k-1, so the pairs come out sorted.)
void FactorTerms(std::uint64_t a, std::uint64_t b, const SmallPrimes& sp,
                 std::pmr::vector<Factors>& fp, std::pmr::vector<Factors>& fq,
                 std::vector<ConstantPart>& cp, std::vector<ConstantPart>& cq) {
  const std::size_t n = b - a;
  fp.assign(n, {});
  fq.assign(n, {});
  cp.assign(n, ConstantPart{});
  cq.assign(n, ConstantPart{});
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 5; ++c) cq[i][c] = kConstantPowers[c];
    // Only k has the factor 2: its power comes from the trailing zeros.
    cq[i][0] += 3 * static_cast<std::uint32_t>(std::countr_zero(a + i));
  }
  std::vector<std::uint64_t> rest[4];
  for (int v = 0; v < 4; ++v) {
    rest[v].resize(n);
    for (std::size_t i = 0; i < n; ++i)
      rest[v][i] = SmallPrimes::kC1[v] * (a + i) - SmallPrimes::kC0[v];
  }
  for (const SmallPrimes::Prime& pr : sp.primes) {
    const std::uint64_t p = pr.p, a_mod = a % p;
    for (int v = 0; v < 4; ++v) {
      if (pr.root[v] == SmallPrimes::kNone) continue;  // p divides c1, so not c1 k - c0
      for (std::uint64_t k = a + (pr.root[v] + p - a_mod) % p; k < b; k += p) {
        std::uint64_t& x = rest[v][k - a];
        std::uint32_t e = 0;
        for (std::uint64_t q = x * pr.inverse; q <= pr.most; q = x * pr.inverse) {
          x = q;
          ++e;
        }
        if (v == 3) {
          if (pr.constant >= 0)
            cq[k - a][pr.constant] += 3 * e;
          else
            fq[k - a].emplace_back(pr.p, 3 * e);
        } else {
          if (pr.constant >= 0)
            cp[k - a][pr.constant] += e;
          else
            fp[k - a].emplace_back(pr.p, e);
        }
      }
    }
  }
}

// Limbs for the numbers of one small node, handed out and taken back in
// stack order. Each number is a GMP integer whose limbs are here, with room
// for the most it can hold in its node (Mul, MulUi and Add check it), so
// GMP never allocates, grows or frees them: a small node's numbers are
// many and short, and an allocation and a few growths each took more time
// than their arithmetic.
class LimbStack {
 public:
  explicit LimbStack(std::vector<mp_limb_t>& memory) : memory_(memory) {}
  // z = 0, with room for `limbs` limbs.
  void Make(mpz_ptr z, std::size_t limbs) {
    if (limbs > memory_.size() - top_) throw std::logic_error("a small node's limbs ran out");
    z->_mp_d = memory_.data() + top_;
    z->_mp_alloc = static_cast<int>(limbs);
    z->_mp_size = 0;
    top_ += limbs;
  }
  std::size_t top() const { return top_; }
  void Pop(std::size_t top) { top_ = top; }

 private:
  std::vector<mp_limb_t>& memory_;
  std::size_t top_ = 0;
};

// Memory a thread reuses from small node to small node (fresh memory for
// every node would cost a page fault per page): the factorizations' arena
// and the limbs of the numbers.
struct LeafScratch {
  std::vector<std::byte> factors = std::vector<std::byte>(std::size_t{4} << 20);
  std::vector<mp_limb_t> limbs;
  std::vector<ConstantPart> cp, cq;
};

// What every level of one small node's sum shares: its first factored term,
// the terms' factorizations, the limbs of its numbers, and the bits a term
// adds at most to any of them.
struct SmallNode {
  std::uint64_t base;
  std::pmr::vector<Factors>& fp;
  std::pmr::vector<Factors>& fq;
  std::vector<ConstantPart>& cp;
  std::vector<ConstantPart>& cq;
  LimbStack& stack;
  std::uint64_t term_bits;

  // Room for any P, Q or T of n of the node's terms, or a product that
  // makes one: each term multiplies them by less than 2^term_bits, T is a
  // sum of n such products times A + B k < 2^64, and a product takes up
  // to a limb more than its value.
  std::size_t Limbs(std::uint64_t n) const {
    return static_cast<std::size_t>((n * term_bits + 64 + 64) / 64 + 4);
  }
};

// The sum of a part of a small node: P, Q and T on the node's LimbStack,
// and the factorizations of P and Q.
struct FactoredSplit {
  explicit FactoredSplit(std::pmr::memory_resource* arena) : fp(arena), fq(arena) {}
  mpz_t P, Q, T;
  Factors fp, fq;
  ConstantPart cp{}, cq{};
};

// P, Q and T of term a: P = -(6a-5)(2a-1)(6a-1), Q = a^3 * 640320^3/24,
// T = P * (A + B a); 1, 1 and A for a = 0.
void Term(std::uint64_t a, mpz_ptr P, mpz_ptr Q, mpz_ptr T) {
  if (a == 0) {
    mpz_set_ui(P, 1);
    mpz_set_ui(Q, 1);
    mpz_set_ui(T, kA);
    return;
  }
  const unsigned long u = static_cast<unsigned long>(a);
  mpz_set_ui(P, (6 * u - 5) * (2 * u - 1));
  mpz_mul_ui(P, P, 6 * u - 1);
  mpz_neg(P, P);
  mpz_set_ui(Q, u * u);
  mpz_mul_ui(Q, Q, u);
  mpz_mul_ui(Q, Q, kC3Over24);
  mpz_mul_ui(T, P, kA + kB * u);
}

// Series over [a, b) inside a small node; out's numbers have room for
// [a, b) (SmallNode::Limbs). keep_factors: whether the caller needs the
// factorizations of the sum.
void FactoredSeries(std::uint64_t a, std::uint64_t b, bool need_p, bool keep_factors,
                    const SmallNode& node, FactoredSplit& out) {
  if (b - a == 1) {
    Term(a, out.P, out.Q, out.T);
    if (a > 0) {
      out.fp = std::move(node.fp[a - node.base]);
      out.fq = std::move(node.fq[a - node.base]);
      out.cp = node.cp[a - node.base];
      out.cq = node.cq[a - node.base];
    }
    return;
  }
  const std::uint64_t m = a + (b - a) / 2;
  FactoredSeries(a, m, true, true, node, out);
  const std::size_t mark = node.stack.top();
  FactoredSplit right(node.fp.get_allocator().resource());
  node.stack.Make(right.P, node.Limbs(b - m));
  node.stack.Make(right.Q, node.Limbs(b - m));
  node.stack.Make(right.T, node.Limbs(b - a));  // becomes P(a,m) T(m,b)
  FactoredSeries(m, b, need_p, true, node, right);
  mpz_t g;
  node.stack.Make(g, node.Limbs(m - a));
  RemoveCommon(out.fp, out.cp, right.fq, right.cq, g);
  if (mpz_cmp_ui(g, 1) != 0) {
    mpz_divexact(out.P, out.P, g);
    mpz_divexact(right.Q, right.Q, g);
  }
  Mul(out.T, out.T, right.Q);
  Mul(right.T, out.P, right.T);
  Add(out.T, out.T, right.T);
  Mul(out.Q, out.Q, right.Q);
  if (need_p) {
    Mul(out.P, out.P, right.P);
  } else {
    mpz_set_ui(out.P, 0);
  }
  if (keep_factors) {
    out.fp = Merged(out.fp, right.fp);
    out.fq = Merged(out.fq, right.fq);
    for (std::size_t c = 0; c < out.cp.size(); ++c) {
      out.cp[c] += right.cp[c];
      out.cq[c] += right.cq[c];
    }
  }
  node.stack.Pop(mark);
}

// A node small enough to factor: its terms are factored, summed with common
// factors removed, and the factorizations dropped.
void SmallSeries(std::uint64_t a, std::uint64_t b, bool need_p, const SmallPrimes& sp,
                 LeafScratch& scratch, Split& out) {
  std::pmr::monotonic_buffer_resource arena(scratch.factors.data(), scratch.factors.size());
  std::pmr::vector<Factors> fp(&arena), fq(&arena);
  const std::uint64_t base = std::max<std::uint64_t>(a, 1);
  FactorTerms(base, b, sp, fp, fq, scratch.cp, scratch.cq);
  LimbStack stack(scratch.limbs);
  // k < b: q(k) < 2^(3 w + 54) with w the bits of b, and |p(k)| < q(k).
  const std::uint64_t term_bits = 3 * static_cast<std::uint64_t>(std::bit_width(b)) + 54;
  const SmallNode node{base, fp, fq, scratch.cp, scratch.cq, stack, term_bits};
  // The node's own numbers and, at each of its levels, the right part's
  // three and the common factor: well within 8 times the node's own.
  const std::size_t need = 8 * node.Limbs(b - a) + 64 * node.Limbs(1);
  if (scratch.limbs.size() < need) scratch.limbs.resize(need);
  FactoredSplit f(&arena);
  stack.Make(f.P, node.Limbs(b - a));
  stack.Make(f.Q, node.Limbs(b - a));
  stack.Make(f.T, node.Limbs(b - a));
  FactoredSeries(a, b, need_p, false, node, f);
  mpz_set(out.P.get_mpz_t(), f.P);
  mpz_set(out.Q.get_mpz_t(), f.Q);
  mpz_set(out.T.get_mpz_t(), f.T);
}

// Sums terms [a, b). need_p: whether the caller needs P (the rightmost path
// of the tree never does).
// scratch: see LeafScratch; each thread has its own.
void Series(std::uint64_t a, std::uint64_t b, bool need_p, Workers workers, SeriesMeter& meter,
            const SmallPrimes& primes, LeafScratch& scratch, Split& out) {
  const unsigned threads = workers.threads;
  if (b - a <= SeriesMeter::kTrackTerms) {
    SmallSeries(a, b, need_p, primes, scratch, out);
    meter.Finished(a, b, true);
    return;
  }
  const std::uint64_t m = a + (b - a) / 2;
  Split right;
  const unsigned left_threads = threads / 2;
  Both(threads > 1,
       [&] {
         const Workers left_workers = workers.WithThreads(std::max(1u, left_threads));
         if (threads == 1) return Series(a, m, true, left_workers, meter, primes, scratch, out);
         // On a thread of its own: scratch of its own.
         LeafScratch own;
         Series(a, m, true, left_workers, meter, primes, own, out);
       },
       [&] {
         Series(m, b, need_p, workers.WithThreads(std::max(1u, threads - left_threads)), meter,
                primes, scratch, right);
       });

  // T = T(a,m) Q(m,b) + P(a,m) T(m,b); Q = Q(a,m) Q(m,b); P = P(a,m) P(m,b).
  // Q(m,b) multiplies both T(a,m) and Q(a,m), and P(a,m) both T(m,b) and
  // P(m,b): each pair is one product (see MultiplyTwo).
  mpz_class tq, pt;
  MultiplyTwo(tq, out.Q, right.Q, out.T, out.Q, workers);
  Release(right.Q);
  if (need_p) {
    MultiplyTwo(pt, out.P, out.P, right.T, right.P, workers);
  } else {
    Multiply(pt, out.P, right.T, workers);
    Release(out.P);
  }
  right = Split{};
  mpz_add(out.T.get_mpz_t(), tq.get_mpz_t(), pt.get_mpz_t());
  meter.Finished(a, b, false);
}

// ------------------------------------------------------ decimal conversion

// A cut was too close to a digit boundary for the guard bits to decide it.
struct Undecided {};

class Converter {
 public:
  // serial: the halves of the largest cuts one after the other, each with
  // all the workers (less memory at once), rather than side by side.
  Converter(std::uint64_t count, Workers workers, bool serial, DigitSink& sink, Progress& progress)
      : count_(count), workers_(workers), serial_(serial), sink_(sink), progress_(progress) {
    // Leaves of about kLeafDigits digits; left children hold leaf * 2^j
    // digits, so only those powers of ten are needed.
    constexpr std::uint64_t kLeafDigits = 5000;
    levels_ = 0;
    while ((count_ >> levels_) > kLeafDigits) ++levels_;
    leaf_ = (count_ + (std::uint64_t{1} << levels_) - 1) >> levels_;
  }

  // Extra bits kept beyond what the digits need, at every cut.
  void set_guard_bits(unsigned guard) { guard_ = guard; }

  // Bits of fraction that `digits` digits need.
  mp_bitcnt_t BitsFor(std::uint64_t digits) const {
    return static_cast<mp_bitcnt_t>(std::ceil(static_cast<double>(digits) * kLog2Of10)) + guard_;
  }

  // Powers 10^(leaf * 2^j) for j < levels_.
  void MakePowers() {
    powers_.resize(levels_);
    if (levels_ == 0) return;
    mpz_ui_pow_ui(powers_[0].get_mpz_t(), 10, leaf_);
    for (unsigned j = 1; j < levels_; ++j)
      Square(powers_[j], powers_[j - 1], workers_);
  }

  // f = F / 2^p (0 <= f < 1) is at most 2^-guard * 10^-n below the true value
  // of the fraction whose next n digits go at `offset`.
  void Run(mpz_class F, mp_bitcnt_t p) { Convert(std::move(F), p, 0, count_, workers_, nullptr); }

 private:
  // The remainder R / 2^p must stay below 1 - 2^-(guard - margin): the
  // accumulated error of the truncations above is smaller than that.
  void CheckCut(const mpz_class& R, mp_bitcnt_t p) const {
    const unsigned check = guard_ - 8;
    if (p < check) return;
    mpz_class top;
    mpz_tdiv_q_2exp(top.get_mpz_t(), R.get_mpz_t(), p - check);
    mpz_class all_ones = 1;
    mpz_mul_2exp(all_ones.get_mpz_t(), all_ones.get_mpz_t(), check);
    all_ones -= 1;
    if (top == all_ones) throw Undecided{};
  }

  // The digits of a subtree that one thread converts, gathered for one
  // write: the leaves are small, and a write each would cost the system
  // time of a quarter of a million calls at 10^9 digits.
  struct Batch {
    std::uint64_t offset;
    std::string digits;
  };
  static constexpr std::uint64_t kBatchDigits = std::uint64_t{1} << 20;

  void Convert(mpz_class F, mp_bitcnt_t p, std::uint64_t offset, std::uint64_t n,
               Workers workers, Batch* batch) {
    const unsigned threads = workers.threads;
    if (batch == nullptr && threads == 1 && n <= kBatchDigits && n > leaf_) {
      Batch own{offset, std::string(n, '0')};
      Convert(std::move(F), p, offset, n, workers, &own);
      sink_.Write(offset, own.digits);
      return;
    }
    if (n <= leaf_) {
      Leaf(std::move(F), p, offset, n, batch);
      return;
    }
    // The left part: the largest leaf * 2^j below n.
    unsigned j = 0;
    while ((leaf_ << (j + 1)) < n) ++j;
    const std::uint64_t k = leaf_ << j;

    // Left: the first k digits of f, from f cut to the bits k digits need.
    mpz_class left;
    const mp_bitcnt_t pk = BitsFor(k);
    mpz_tdiv_q_2exp(left.get_mpz_t(), F.get_mpz_t(), p - std::min(p, pk));
    const mp_bitcnt_t left_p = std::min(p, pk);

    // Right: frac(f * 10^k), cut to the bits n - k digits need: bits
    // [p - pr, p) of F 10^k, all that is needed of the product.
    const mp_bitcnt_t pr = std::min(p, BitsFor(n - k));
    mpz_class y;
    ProductBits(y, F, powers_[j], p - pr, p, workers);
    Release(F);
    CheckCut(y, pr);

    // Serial, where asked, only for the cuts of the top levels: below an
    // eighth of the digits the halves together need little memory, and the
    // leaves (GMP's, one thread each) want both threads.
    if (threads == 1 || (serial_ && n > count_ / 8)) {
      Convert(std::move(left), left_p, offset, k, workers, batch);
      Convert(std::move(y), pr, offset + k, n - k, workers, batch);
      return;
    }
    const unsigned left_threads = threads / 2;
    Both(true,
         [&] {
           Convert(std::move(left), left_p, offset, k, workers.WithThreads(std::max(1u, left_threads)),
                   nullptr);
         },
         [&] {
           Convert(std::move(y), pr, offset + k, n - k,
                   workers.WithThreads(std::max(1u, threads - left_threads)), nullptr);
         });
  }

  // Writes to the sink, or into `batch` where there is one.
  void Leaf(mpz_class F, mp_bitcnt_t p, std::uint64_t offset, std::uint64_t n, Batch* batch) {
    mpz_class scale;
    if (n == leaf_ && !powers_.empty())
      scale = powers_[0];
    else
      mpz_ui_pow_ui(scale.get_mpz_t(), 10, n);
    mpz_mul(F.get_mpz_t(), F.get_mpz_t(), scale.get_mpz_t());
    mpz_class digits;
    mpz_tdiv_q_2exp(digits.get_mpz_t(), F.get_mpz_t(), p);
    mpz_tdiv_r_2exp(F.get_mpz_t(), F.get_mpz_t(), p);
    CheckCut(F, p);

    std::string text(mpz_sizeinbase(digits.get_mpz_t(), 10) + 2, '\0');
    mpz_get_str(text.data(), 10, digits.get_mpz_t());
    text.resize(std::strlen(text.c_str()));
    if (digits == 0) text.clear();
    if (text.size() > n) throw std::logic_error("leaf produced too many digits");
    text.insert(0, n - text.size(), '0');
    if (batch != nullptr)
      batch->digits.replace(offset - batch->offset, n, text);
    else
      sink_.Write(offset, text);
    progress_.Advance(kConversion, static_cast<double>(n) / static_cast<double>(count_));
  }

  std::uint64_t count_;
  unsigned guard_ = 64;
  Workers workers_;
  bool serial_;
  DigitSink& sink_;
  Progress& progress_;
  unsigned levels_ = 0;
  std::uint64_t leaf_ = 1;
  std::vector<mpz_class> powers_;
};

// ------------------------------------------------------------- the steps

std::int64_t BitLength(const mpz_class& x) {
  return static_cast<std::int64_t>(mpz_sizeinbase(x.get_mpz_t(), 2));
}

// The top merge of the series' two halves, shortened. Of its
// T = T1 Q2 + P1 T2 and Q = Q1 Q2 only the ratio counts,
//   Q / T = Q1 / (T1 + P1 T2 / Q2),
// and P1 T2 / Q2 is smaller than T1 by the size of the m-th term (about
// half the digits), so it needs only half the precision. This saves the
// three largest multiplications and their memory.
//
// T1 and Q1 are cut by `e` bits (scaled up for negative e): this returns
// C = P1 T2 / (Q2 2^e), on the scale of the cut T1, to about 64 more bits
// than its own size, and empties P1 and `right`. T1 and Q1 are not needed
// for it (they may wait on disk meanwhile).
mpz_class Correction(mpz_class& P1, Split& right, std::int64_t e, const Workers& workers) {
  Release(right.P);
  mpz_class num;
  const std::int64_t c = BitLength(P1) + BitLength(right.T) - BitLength(right.Q) - e;
  if (c > 0) {
    const std::int64_t t = c + 64;
    // Cut to t bits into fresh numbers, so that the memory of the long
    // ones goes at once.
    auto cut = [&](mpz_class& x) {
      const std::int64_t shift = std::max<std::int64_t>(0, BitLength(x) - t);
      mpz_class y;
      mpz_tdiv_q_2exp(y.get_mpz_t(), x.get_mpz_t(), static_cast<mp_bitcnt_t>(shift));
      x.swap(y);
      return shift;
    };
    const std::int64_t shift = cut(P1) + cut(right.T) - cut(right.Q) - e;
    Multiply(num, P1, right.T, workers);
    Release(P1);
    Release(right.T);
    if (shift >= 0)
      mpz_mul_2exp(num.get_mpz_t(), num.get_mpz_t(), static_cast<mp_bitcnt_t>(shift));
    else
      mpz_tdiv_q_2exp(num.get_mpz_t(), num.get_mpz_t(), static_cast<mp_bitcnt_t>(-shift));
    Divide(num, num, right.Q, workers);
  }
  Release(P1);
  right = Split{};
  return num;
}

// T1 and Q1 cut by e bits (scaled up for negative e), and T1 += C.
void JoinHalves(Split& left, std::int64_t e, const mpz_class& C) {
  for (mpz_class* x : {&left.T, &left.Q}) {
    mpz_class y;
    if (e >= 0)
      mpz_tdiv_q_2exp(y.get_mpz_t(), x->get_mpz_t(), static_cast<mp_bitcnt_t>(e));
    else
      mpz_mul_2exp(y.get_mpz_t(), x->get_mpz_t(), static_cast<mp_bitcnt_t>(-e));
    x->swap(y);
  }
  left.T += C;
}

// A number that waits on disk while a step needs the memory, when there
// is a spill file; else it stays where it is.
class Parked {
 public:
  Parked(SpillFile* spill, mpz_class& x) : spill_(spill), x_(x) {
    if (spill_ != nullptr) slot_ = spill_->Put(x_);
  }
  ~Parked() = default;
  Parked(const Parked&) = delete;
  Parked& operator=(const Parked&) = delete;
  // Brings the number back (once).
  void Back() {
    if (spill_ != nullptr && slot_) spill_->Take(*slot_, x_);
    slot_.reset();
  }

 private:
  SpillFile* spill_;
  mpz_class& x_;
  std::optional<SpillFile::Slot> slot_;
};

// 1. The series: pi = 426880 sqrt(10005) Q / T with Q = Q(0,n), T = T(0,n).
// The two halves [0,m) and [m,n) are summed in full; the top merge is not
// (Correction, JoinHalves). Returns Q and T, cut to about b + 96 bits. With
// a spill file the first half waits on disk while the second is summed,
// and T1 and Q1 while the correction is made.
Split SumSeries(std::uint64_t count, mp_bitcnt_t b, const Workers& workers, SpillFile* spill,
                Progress& progress) {
  progress.Begin(kSeries);
  const std::uint64_t terms = SeriesTerms(count + 40);
  const std::uint64_t mid = terms / 2;
  Split left, right;
  {
    // The halves one after the other, each spread over all the threads:
    // their largest merges then never hold transform buffers at the same
    // time, which keeps the peak memory down.
    // The first half's P, Q and T take about 0.95 bytes a digit; they are
    // written and read once.
    const std::uint64_t disk_bytes = spill != nullptr ? 2 * (count - count / 20) : 0;
    SeriesMeter meter(terms, workers.product_bytes, disk_bytes, progress);
    if (spill != nullptr) spill->set_on_bytes([&meter](std::uint64_t n) { meter.Disk(n); });
    const SmallPrimes primes;
    LeafScratch scratch;
    Series(0, mid, true, workers, meter, primes, scratch, left);
    // Keep b + 96 bits of T1 and the same cut of Q1: their ratio stays
    // exact to about b + 70 bits. (With few terms T1 is shorter: it is
    // scaled up instead, so that the correction keeps its fractional bits.)
    const std::int64_t e = BitLength(left.T) - (static_cast<std::int64_t>(b) + 96);
    Parked p(spill, left.P), q(spill, left.Q), t(spill, left.T);
    Series(mid, terms, false, workers, meter, primes, scratch, right);
    p.Back();
    const mpz_class C = Correction(left.P, right, e, workers);
    t.Back();
    q.Back();
    if (spill != nullptr) spill->set_on_bytes(nullptr);
    JoinHalves(left, e, C);
  }
  return left;
}

// 2. The square root: S = floor(sqrt(10005) 2^b). With a spill file, Q and
// T of the series wait on disk meanwhile.
mpz_class SquareRootOf10005(Split& s, mp_bitcnt_t b, const Workers& workers, SpillFile* spill,
                            Progress& progress) {
  progress.Begin(kSquareRoot);
  Parked q(spill, s.Q), t(spill, s.T);
  mpz_class S;
  SquareRootShifted(S, mpz_class(10005), 2 * b, workers);
  t.Back();
  q.Back();
  return S;
}

// 3. The division: R = floor(Q 2^(b+32) / T) (with a spill file, S waits
// on disk meanwhile); then X = 426880 S R / 2^(b+32) = pi 2^b, within a
// few units of pi 2^b, and lowered below it; then the powers of ten that
// the conversion needs (they do not depend on pi). Returns the fraction:
// X - 3 2^b, just below frac(pi) 2^b. Empties `s` and `S`.
mpz_class FractionOfPi(Split& s, mpz_class& S, mp_bitcnt_t b, const Workers& workers,
                       SpillFile* spill, Converter& converter, Progress& progress) {
  progress.Begin(kDivision);
  mpz_class R;
  {
    Parked waiting(spill, S);
    DivideShifted(R, s.Q, b + 32, s.T, workers);
    Release(s.Q);
    Release(s.T);
    workers.pool->Clear();
    waiting.Back();
  }
  progress.Set(kDivision, 0.7);

  mpz_class X;
  mpz_mul_ui(R.get_mpz_t(), R.get_mpz_t(), 426880);
  MultiplyHigh(X, S, R, b + 32, workers);
  Release(S);
  Release(R);
  // Step below pi for certain: the conversion's checks assume every
  // approximation lies under the true value.
  X -= 64;
  mpz_class three = 3;
  mpz_mul_2exp(three.get_mpz_t(), three.get_mpz_t(), b);
  X -= three;
  Release(three);
  if (X < 0) throw std::logic_error("pi below 3");
  workers.pool->Clear();
  progress.Set(kDivision, 0.9);

  // After the division and the product rather than beside them: all use
  // every thread, and their buffers together would raise the peak.
  converter.MakePowers();
  progress.Set(kDivision, 1.0);
  return X;
}

// 4. The decimal conversion of the fraction X / 2^b, again with twice the
// guard bits whenever a cut cannot be decided. With a spill file X waits on
// disk while its digits are made (it is needed again only then).
void ConvertToDecimal(mpz_class& X, mp_bitcnt_t b, std::uint64_t count, unsigned first_guard,
                      SpillFile* spill, Converter& converter, Progress& progress) {
  progress.Begin(kConversion);
  for (unsigned guard = first_guard;; guard *= 2) {
    converter.set_guard_bits(guard);
    const mp_bitcnt_t p = converter.BitsFor(count);
    // More guard bits than were computed: the cut after the last digit
    // cannot be decided (a run of about 20 nines follows it).
    if (p > b) throw std::runtime_error("the digit after the last one requested cannot be decided");
    mpz_class F;
    mpz_tdiv_q_2exp(F.get_mpz_t(), X.get_mpz_t(), b - p);
    Parked waiting(spill, X);
    try {
      converter.Run(std::move(F), p);
      return;
    } catch (const Undecided&) {
      progress.Set(kConversion, 0.0);
    }
    waiting.Back();
  }
}

}  // namespace

std::vector<PhaseWeight> ComputePhases(std::uint64_t count, const MemoryPlan& plan) {
  std::vector<PhaseWeight> phases = ComputePhases();
  if (count == 0) return phases;
  // Each phase slows by the extra work of its products cut into pieces
  // (for the series, with its numbers' time on disk); the later phases'
  // largest products have operands of the whole precision and of half.
  const std::uint64_t terms = SeriesTerms(count + 40);
  const std::uint64_t disk = plan.spill ? 2 * (count - count / 20) : 0;
  Progress silent = Progress::Silent();
  const double series = SeriesMeter(terms, plan.product_bytes, disk, silent).total() /
                        SeriesMeter(terms, 0, 0, silent).total();
  const auto limbs = static_cast<std::size_t>(static_cast<double>(count) * kLog2Of10 / 64) + 1;
  const double half = ProductCost(limbs / 2, limbs / 2, plan.product_bytes);
  const double whole = ProductCost(limbs, limbs / 2, plan.product_bytes);
  phases[kSeries].weight *= series;
  phases[kSquareRoot].weight *= half;
  phases[kDivision].weight *= whole;
  phases[kConversion].weight *= whole;
  return phases;
}

std::uint64_t SeriesTerms(std::uint64_t count) {
  return static_cast<std::uint64_t>(static_cast<double>(count) / kDigitsPerTerm) + 3;
}

void ComputePiDigits(std::uint64_t count, const ComputeOptions& options, DigitSink& sink,
                     Progress& progress) {
  if (count == 0) throw std::invalid_argument("digit count must be at least 1");
  const unsigned threads = std::max(1u, options.threads);
  const MemoryPlan plan = options.plan.value_or(Plans(count).front());
  SpillFile* const spill = plan.spill ? options.spill : nullptr;
  if (plan.spill && spill == nullptr)
    throw std::invalid_argument("the memory plan keeps numbers on disk but has no file for them");

  // GMP's numbers and the transform buffers come from one cache of large
  // blocks, which keeps freed ones for reuse (fresh memory costs the system
  // more to clear than the transforms take to fill it) as long as those in
  // use and those kept stay within the plan; all go back at the end.
  UseLargeBlocksForGmp();
  LargeBlocks& blocks = LargeBlocks::Instance();
  blocks.SetLimits(plan.large_bytes, plan.large_bytes);
  struct GiveBack {
    LargeBlocks& blocks;
    ~GiveBack() { blocks.SetLimits(0, 0); }
  } give_back{blocks};
  // The pool keeps no buffers of its own: they wait in the cache.
  ntt::BufferPool pool(0);
  const Workers workers(threads, &pool, plan.product_bytes);
  // Fraction bits: the digits' own bits, the conversion's guard and a margin
  // for the error of the steps below (a few units in the last place).
  constexpr unsigned kGuardBits = 64;
  const mp_bitcnt_t b =
      static_cast<mp_bitcnt_t>(std::ceil(static_cast<double>(count) * kLog2Of10)) + 2 * kGuardBits;

  Split s = SumSeries(count, b, workers, spill, progress);
  pool.Clear();
  progress.Set(kSeries, 1.0);

  mpz_class S = SquareRootOf10005(s, b, workers, spill, progress);
  pool.Clear();
  progress.Set(kSquareRoot, 1.0);

  Converter converter(count, workers, plan.serial_conversion, sink, progress);
  mpz_class X = FractionOfPi(s, S, b, workers, spill, converter, progress);

  ConvertToDecimal(X, b, count, kGuardBits, spill, converter, progress);
}

void ComputePiDigits(std::uint64_t count, unsigned threads, DigitSink& sink, Progress& progress) {
  ComputeOptions options;
  options.threads = threads;
  ComputePiDigits(count, options, sink, progress);
}

std::string PiDigits(std::uint64_t count, unsigned threads) {
  StringSink sink(count);
  Progress silent = Progress::Silent();
  ComputePiDigits(count, threads, sink, silent);
  return sink.digits();
}

}  // namespace pl::digits
