// The transform passes, written once over an 8-lane vector type V and
// compiled once per instruction set (ntt_portable.cc, ntt_avx2.cc,
// ntt_avx512.cc). Everything here has internal linkage, so the compilations
// never mix.
//
// V provides: T (8 lanes of 64 bits), Load/Store (64-byte aligned, the bits
// as they are), Set1 (a 64-bit word in every lane, bits as they are),
// LoadUnaligned, Chunks (Fill's coefficients) and Transpose8.
//
// The arithmetic modulo p is Ops<V>. The one defined here keeps residues as
// integers, lazily in [0, 2p) (Harvey's butterflies; p < 2^50 keeps every
// intermediate below 2^52), and builds its products from V's MulLo52/MulHi52
// (low and high 52 bits of the 104-bit product of the low 52 bits of each
// lane), with Add, Sub, And, Or, ShiftRight, ShiftLeft and Min (unsigned).
// A kernel may specialise Ops<V> for another representation of the
// residues (ntt_avx2.cc keeps them as doubles); the passes below only move
// them, and call Ops for every operation on them. Table words (twiddles and
// their quotients, the row bases, the pointwise scale) come in the form the
// kernel's TableForm asks for.
#pragma once

#include "digits/ntt_internal.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace pl::digits::ntt::detail {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Aligned scratch of `count` vectors.
template <class T>
std::unique_ptr<T[], FreeDeleter> Scratch(std::size_t count) {
  void* p = std::aligned_alloc(64, count * sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  return std::unique_ptr<T[], FreeDeleter>(static_cast<T*>(p));
}

// Residues as integers lazily in [0, 2p); tables in TableForm::kInteger
// (Shoup quotients floor(w 2^52 / p), Montgomery form times 2^52).
template <class V>
struct Ops {
  using T = typename V::T;
  T p, p2, p_inv, mask52 = V::Set1(kMask52);
  T mask50 = V::Set1((std::uint64_t{1} << 50) - 1), two50;

  explicit Ops(const PrimeTables& t)
      : p(V::Set1(t.p)), p2(V::Set1(2 * t.p)), p_inv(V::Set1(t.p_inv)), two50(V::Set1(t.two50)) {}

  // x in [0, 4p) -> [0, 2p).
  T Reduce2(T x) const { return V::Min(x, V::Sub(x, p2)); }
  // x in [0, 2p) -> [0, p).
  T Reduce1(T x) const { return V::Min(x, V::Sub(x, p)); }

  // a w mod p in [0, 2p) for a < 2^52, w < p, ws = floor(w 2^52 / p)
  // (or V's own for TableForm::kInteger64).
  T Shoup(T a, T w, T ws) const {
    if constexpr (requires { V::Shoup64(a, w, ws, p); }) {
      return V::Shoup64(a, w, ws, p);
    } else {
      const T q = V::MulHi52(a, ws);
      const T r = V::Sub(V::MulLo52(a, w), V::MulLo52(q, p));
      return V::And(r, mask52);
    }
  }
  // a b 2^-52 mod p in [0, p) for a b < 2^52 p.
  T Mont(T a, T b) const {
    const T lo = V::MulLo52(a, b);
    const T hi = V::MulHi52(a, b);
    const T m = V::MulLo52(lo, p_inv);
    const T r = V::Sub(hi, V::MulHi52(m, p));
    return V::Min(r, V::Add(r, p));
  }

  // The operations the passes use. "Lazy" is [0, 2p), "wide" [0, 4p).

  // A coefficient of up to 62 bits (Fill's output) as a lazy residue:
  // hi 2^50 + lo = hi (2^50 mod p) + lo (mod p), below 4p, then below 2p.
  T FromChunk(T v) const {
    return Reduce2(V::Add(V::And(v, mask50), V::MulLo52(V::ShiftRight(v, 50), two50)));
  }
  // A lazy residue in [0, p), as the integer Garner reads.
  T Canonical(T x) const { return Reduce1(x); }
  // A wide value as a lazy one.
  T Lazy(T x) const { return Reduce2(x); }
  // x w for a table twiddle (w, ws), x wide; lazy out.
  T MulTable(T x, T w, T ws) const { return Shoup(x, w, ws); }
  // a b for lazy a and b in the kernel's product form (Montgomery here:
  // the tables' row bases, one and scale are in that form too).
  T Mul(T a, T b) const { return Mont(a, b); }

  // The butterfly of either kind for the twiddle 1: x + y, x - y.
  void Butterfly1(T& x, T& y) const {
    const T u = x;
    x = Reduce2(V::Add(u, y));
    y = Reduce2(V::Add(V::Sub(u, y), p2));
  }
  // One butterfly of each kind on lazy values.
  void Forward(T& x, T& y, T w, T ws) const {
    const T u = x;
    x = Reduce2(V::Add(u, y));
    y = Shoup(V::Add(V::Sub(u, y), p2), w, ws);
  }
  void Inverse(T& x, T& y, T w, T ws) const {
    const T v = Shoup(y, w, ws);
    y = Reduce2(V::Add(V::Sub(x, v), p2));
    x = Reduce2(V::Add(x, v));
  }
  // The radix-3 butterfly on lazy values: x0 + x1 + x2, x0 + c x1 + c^2 x2
  // and x0 + c^2 x1 + c x2 for a cube root of unity c (c^2 = -1 - c), into
  // a lazy x0 and wide x1, x2.
  void Butterfly3(T& x0, T& x1, T& x2, T c, T cs) const {
    const T m = Shoup(V::Sub(V::Add(x1, p2), x2), c, cs);  // c (x1 - x2)
    const T y0 = Reduce2(V::Add(Reduce2(V::Add(x0, x1)), x2));
    const T y1 = V::Add(Reduce2(V::Sub(V::Add(x0, p2), x2)), m);
    const T y2 = V::Sub(V::Add(Reduce2(V::Sub(V::Add(x0, p2), x1)), p2), m);
    x0 = y0, x1 = y1, x2 = y2;
  }
};

// Forward transform of a[0, len) in place: natural order in, bit-reversed
// out (decimation in frequency). Stages go two at a time (four values held
// in registers per step), with one single stage first when their number is
// odd.
template <class V>
void Forward(const Ops<V>& o, typename V::T* a, std::size_t len, const std::uint64_t* w,
             const std::uint64_t* ws) {
  using T = typename V::T;
  std::size_t h = len / 2;
  unsigned stages = 0;
  for (std::size_t l = len; l > 1; l /= 2) ++stages;
  if (stages % 2 == 1) {
    for (std::size_t s = 0; s < len; s += 2 * h)
      for (std::size_t j = 0; j < h; ++j)
        o.Forward(a[s + j], a[s + j + h], V::Set1(w[h + j]), V::Set1(ws[h + j]));
    h /= 2;
  }
  // Stage h (pairs j, j + h in blocks of 2h), then stage h / 2. At j = 0
  // three of the four twiddles are 1 (and for h = 2 that is every step).
  for (; h >= 2; h /= 4) {
    const std::size_t q = h / 2;
    for (std::size_t s = 0; s < len; s += 2 * h) {
      T* p = a + s;
      {
        T x0 = p[0], x1 = p[q], x2 = p[h], x3 = p[h + q];
        o.Butterfly1(x0, x2);
        o.Forward(x1, x3, V::Set1(w[h + q]), V::Set1(ws[h + q]));
        o.Butterfly1(x0, x1);
        o.Butterfly1(x2, x3);
        p[0] = x0, p[q] = x1, p[h] = x2, p[h + q] = x3;
      }
      for (std::size_t j = 1; j < q; ++j) {
        T x0 = p[j], x1 = p[j + q], x2 = p[j + h], x3 = p[j + h + q];
        o.Forward(x0, x2, V::Set1(w[h + j]), V::Set1(ws[h + j]));
        o.Forward(x1, x3, V::Set1(w[h + q + j]), V::Set1(ws[h + q + j]));
        const T wq = V::Set1(w[q + j]), wqs = V::Set1(ws[q + j]);
        o.Forward(x0, x1, wq, wqs);
        o.Forward(x2, x3, wq, wqs);
        p[j] = x0, p[j + q] = x1, p[j + h] = x2, p[j + h + q] = x3;
      }
    }
  }
}

// Inverse of Forward up to the factor len: bit-reversed in, natural out.
template <class V>
void Inverse(const Ops<V>& o, typename V::T* a, std::size_t len, const std::uint64_t* w,
             const std::uint64_t* ws) {
  using T = typename V::T;
  std::size_t h = 1;
  // Stage h (pairs j, j + h in blocks of 2h), then stage 2h. At j = 0
  // three of the four twiddles are 1 (and for h = 1 that is every step).
  for (; 4 * h <= len; h *= 4) {
    for (std::size_t s = 0; s < len; s += 4 * h) {
      T* p = a + s;
      {
        T x0 = p[0], x1 = p[h], x2 = p[2 * h], x3 = p[3 * h];
        o.Butterfly1(x0, x1);
        o.Butterfly1(x2, x3);
        o.Butterfly1(x0, x2);
        o.Inverse(x1, x3, V::Set1(w[3 * h]), V::Set1(ws[3 * h]));
        p[0] = x0, p[h] = x1, p[2 * h] = x2, p[3 * h] = x3;
      }
      for (std::size_t j = 1; j < h; ++j) {
        T x0 = p[j], x1 = p[j + h], x2 = p[j + 2 * h], x3 = p[j + 3 * h];
        const T wh = V::Set1(w[h + j]), whs = V::Set1(ws[h + j]);
        o.Inverse(x0, x1, wh, whs);
        o.Inverse(x2, x3, wh, whs);
        o.Inverse(x0, x2, V::Set1(w[2 * h + j]), V::Set1(ws[2 * h + j]));
        o.Inverse(x1, x3, V::Set1(w[3 * h + j]), V::Set1(ws[3 * h + j]));
        p[j] = x0, p[j + h] = x1, p[j + 2 * h] = x2, p[j + 3 * h] = x3;
      }
    }
  }
  if (h < len) {  // an odd number of stages: the last one alone
    for (std::size_t j = 0; j < h; ++j)
      o.Inverse(a[j], a[j + h], V::Set1(w[h + j]), V::Set1(ws[h + j]));
  }
}

// First stage of an R-point forward transform, R = 3 R3: the thirds
// combined by the radix-3 butterfly and twiddled, so that R3-point
// transforms of the thirds finish it (third t at position i then holds
// frequency 3 bitrev(i) + t).
template <class V>
void Forward3(const Ops<V>& o, const PrimeTables& t, typename V::T* a, std::size_t third) {
  using T = typename V::T;
  const T c = V::Set1(t.cube), cs = V::Set1(t.cube_s);
  for (std::size_t j = 0; j < third; ++j) {
    T x0 = a[j], x1 = a[j + third], x2 = a[j + 2 * third];
    o.Butterfly3(x0, x1, x2, c, cs);
    a[j] = x0;
    a[j + third] = o.MulTable(x1, V::Set1(t.col3_w1[j]), V::Set1(t.col3_w1s[j]));
    a[j + 2 * third] = o.MulTable(x2, V::Set1(t.col3_w2[j]), V::Set1(t.col3_w2s[j]));
  }
}

// Last stage of the inverse of Forward3 (after the inverse R3-point
// transforms of the thirds), up to the factor 3.
template <class V>
void Inverse3(const Ops<V>& o, const PrimeTables& t, typename V::T* a, std::size_t third) {
  using T = typename V::T;
  const T c = V::Set1(t.cube_inv), cs = V::Set1(t.cube_inv_s);
  for (std::size_t j = 0; j < third; ++j) {
    T x0 = a[j];
    T x1 = o.MulTable(a[j + third], V::Set1(t.col3_inv_w1[j]), V::Set1(t.col3_inv_w1s[j]));
    T x2 = o.MulTable(a[j + 2 * third], V::Set1(t.col3_inv_w2[j]), V::Set1(t.col3_inv_w2s[j]));
    o.Butterfly3(x0, x1, x2, c, cs);
    a[j] = x0;
    a[j + third] = o.Lazy(x1);
    a[j + 2 * third] = o.Lazy(x2);
  }
}

// The forward column transform of one column (natural order in), and its
// inverse (natural order out).
template <class V>
void ColumnTransform(const Ops<V>& o, const Shape& s, const PrimeTables& t, typename V::T* a) {
  if (!s.three) {
    Forward<V>(o, a, s.rows, t.col_w.data(), t.col_ws.data());
    return;
  }
  const std::size_t third = s.rows / 3;
  Forward3<V>(o, t, a, third);
  for (unsigned k = 0; k < 3; ++k)
    Forward<V>(o, a + k * third, third, t.col_w.data(), t.col_ws.data());
}
template <class V>
void ColumnTransformInverse(const Ops<V>& o, const Shape& s, const PrimeTables& t,
                            typename V::T* a) {
  if (!s.three) {
    Inverse<V>(o, a, s.rows, t.col_inv_w.data(), t.col_inv_ws.data());
    return;
  }
  const std::size_t third = s.rows / 3;
  for (unsigned k = 0; k < 3; ++k)
    Inverse<V>(o, a + k * third, third, t.col_inv_w.data(), t.col_inv_ws.data());
  Inverse3<V>(o, t, a, third);
}

// Coefficient i of the operand: bits [i b, i b + b) of its limbs.
inline std::uint64_t Chunk(const Operand& x, unsigned bits, std::size_t i) {
  if (i >= x.chunks) return 0;
  const std::uint64_t bit = std::uint64_t{bits} * i;
  const std::size_t limb = static_cast<std::size_t>(bit / 64);
  const unsigned shift = static_cast<unsigned>(bit % 64);
  if (limb >= x.limb_count) return 0;
  std::uint64_t v = x.limbs[limb] >> shift;
  if (shift + bits > 64 && limb + 1 < x.limb_count) v |= x.limbs[limb + 1] << (64 - shift);
  return v & ((std::uint64_t{1} << bits) - 1);
}

// Rows [r0, r1) of out: the operand's coefficients as they are (below
// 2^62), in order, so that the column passes read huge pages rather than
// stride through the operand.
template <class V>
void Fill(const Shape& s, const Operand& x, std::uint64_t* out, std::size_t r0, std::size_t r1) {
  using T = typename V::T;
  // Lane l of a vector holds chunk i + l, at bit (i + l) chunk_bits.
  alignas(64) std::uint64_t lanes[8];
  for (unsigned l = 0; l < 8; ++l) lanes[l] = std::uint64_t{l} * s.chunk_bits;
  const T lane_bits = V::Load(lanes);
  const T chunk_mask = V::Set1((std::uint64_t{1} << s.chunk_bits) - 1);
  for (std::size_t i = r0 * s.cols; i < r1 * s.cols; i += 8) {
    const std::uint64_t bit = std::uint64_t{s.chunk_bits} * i;
    if (i + 8 <= x.chunks && bit / 64 + 9 <= x.limb_count) {
      V::Store(out + i, V::Chunks(x.limbs, bit, lane_bits, chunk_mask));
    } else {  // the operand's last limbs: no reading past them
      for (unsigned l = 0; l < 8; ++l) out[i + l] = Chunk(x, s.chunk_bits, i + l);
    }
  }
}

// Column blocks [b0, b1) of io, whose rows from `used` on are zero and not
// read: coefficients reduced mod p, then the forward column transform.
// Column blocks go through the column passes a few at a time, so that each
// row of the matrix is read in runs of several cache lines, with their
// scratch still within the core's own cache.
inline std::size_t BlocksAtOnce(const Shape& s) {
  constexpr std::size_t kScratchBytes = std::size_t{1} << 19;
  return std::clamp<std::size_t>(kScratchBytes / (s.rows * 64), 1, 4);
}

// Column blocks [b0, b1) of io, whose rows from `used` on are zero and not
// read: coefficients reduced mod p, then the forward column transform.
template <class V>
void ColumnForward(const Shape& s, const PrimeTables& t, std::size_t used, std::uint64_t* io,
                   std::size_t b0, std::size_t b1) {
  using T = typename V::T;
  const Ops<V> o(t);
  const std::size_t at_once = BlocksAtOnce(s);
  auto a = Scratch<T>(s.rows * at_once);
  for (std::size_t b = b0; b < b1; b += at_once) {
    const std::size_t k = std::min(at_once, b1 - b);
    const std::size_t c0 = 8 * b;
    for (std::size_t r = 0; r < s.rows; ++r) {
      for (std::size_t m = 0; m < k; ++m) {
        T& x = a[m * s.rows + r];
        if (r >= used) {
          x = V::Set1(0);
          continue;
        }
        x = o.FromChunk(V::Load(io + r * s.cols + c0 + 8 * m));
      }
    }
    for (std::size_t m = 0; m < k; ++m) ColumnTransform<V>(o, s, t, a.get() + m * s.rows);
    for (std::size_t r = 0; r < s.rows; ++r)
      for (std::size_t m = 0; m < k; ++m) V::Store(io + r * s.cols + c0 + 8 * m, a[m * s.rows + r]);
  }
}

template <class V>
void ColumnInverse(const Shape& s, const PrimeTables& t, std::uint64_t* io, std::size_t b0,
                   std::size_t b1) {
  using T = typename V::T;
  const Ops<V> o(t);
  const std::size_t at_once = BlocksAtOnce(s);
  auto a = Scratch<T>(s.rows * at_once);
  for (std::size_t b = b0; b < b1; b += at_once) {
    const std::size_t k = std::min(at_once, b1 - b);
    const std::size_t c0 = 8 * b;
    for (std::size_t r = 0; r < s.rows; ++r)
      for (std::size_t m = 0; m < k; ++m) a[m * s.rows + r] = V::Load(io + r * s.cols + c0 + 8 * m);
    for (std::size_t m = 0; m < k; ++m) ColumnTransformInverse<V>(o, s, t, a.get() + m * s.rows);
    for (std::size_t r = 0; r < s.rows; ++r)
      for (std::size_t m = 0; m < k; ++m)
        V::Store(io + r * s.cols + c0 + 8 * m, o.Canonical(a[m * s.rows + r]));
  }
}

// Rows r0..r0+7 of m into a[c] (lane l = row r0 + l), and back.
template <class V>
void GatherRows(const Shape& s, const std::uint64_t* m, std::size_t r0, typename V::T* a) {
  typename V::T block[8];
  for (std::size_t c = 0; c < s.cols; c += 8) {
    for (unsigned l = 0; l < 8; ++l) block[l] = V::Load(m + (r0 + l) * s.cols + c);
    V::Transpose8(block);
    for (unsigned l = 0; l < 8; ++l) a[c + l] = block[l];
  }
}
template <class V>
void ScatterRows(const Shape& s, std::uint64_t* m, std::size_t r0, const typename V::T* a) {
  typename V::T block[8];
  for (std::size_t c = 0; c < s.cols; c += 8) {
    for (unsigned l = 0; l < 8; ++l) block[l] = a[c + l];
    V::Transpose8(block);
    for (unsigned l = 0; l < 8; ++l) V::Store(m + (r0 + l) * s.cols + c, block[l]);
  }
}

// x[c] *= start base^c lane by lane (in the kernel's product form). Two
// chains of powers, for even and odd c, so that each product of the chain
// has the time of the other's to finish in.
template <class V>
void Twiddle(const Ops<V>& o, typename V::T* x, typename V::T* y, std::size_t len,
             typename V::T base, typename V::T start) {
  using T = typename V::T;
  const T step = o.Mul(base, base);
  T w0 = start, w1 = o.Mul(start, base);
  for (std::size_t c = 0; c < len; c += 2) {
    x[c] = o.Mul(x[c], w0);
    x[c + 1] = o.Mul(x[c + 1], w1);
    if (y != nullptr) {
      y[c] = o.Mul(y[c], w0);
      y[c + 1] = o.Mul(y[c + 1], w1);
    }
    w0 = o.Mul(w0, step);
    w1 = o.Mul(w1, step);
  }
}

// The products of row group r0 (in x, transformed) back to rows r0..r0+7
// of m: inverse row transform, inverse twiddle, which starts at the
// pointwise scale (the factor 1/N, and in Montgomery form the 2^52 that
// the product takes away), and the transpose.
template <class V>
void BackToRows(const Ops<V>& o, const Shape& s, const PrimeTables& t, typename V::T* x,
                std::uint64_t* m, std::size_t r0) {
  Inverse<V>(o, x, s.cols, t.row_inv_w.data(), t.row_inv_ws.data());
  Twiddle<V>(o, x, nullptr, s.cols, V::LoadUnaligned(t.row_inv_base.data() + r0), V::Set1(t.scale));
  ScatterRows<V>(s, m, r0, x);
}

template <class V>
void Rows(const Shape& s, const PrimeTables& t, std::uint64_t* am, const std::uint64_t* bm,
          std::size_t g0, std::size_t g1) {
  using T = typename V::T;
  const Ops<V> o(t);
  auto a = Scratch<T>(s.cols);
  auto b = Scratch<T>(bm != nullptr ? s.cols : 1);
  const T one = V::Set1(t.one_mont);
  for (std::size_t g = g0; g < g1; ++g) {
    const std::size_t r0 = 8 * g;
    GatherRows<V>(s, am, r0, a.get());
    if (bm != nullptr) GatherRows<V>(s, bm, r0, b.get());
    const T base = V::LoadUnaligned(t.row_base.data() + r0);
    Twiddle<V>(o, a.get(), bm != nullptr ? b.get() : nullptr, s.cols, base, one);
    Forward<V>(o, a.get(), s.cols, t.row_w.data(), t.row_ws.data());
    // The pointwise product (its scale comes back with BackToRows).
    if (bm != nullptr) {
      Forward<V>(o, b.get(), s.cols, t.row_w.data(), t.row_ws.data());
      for (std::size_t c = 0; c < s.cols; ++c) a[c] = o.Mul(a[c], b[c]);
    } else {
      for (std::size_t c = 0; c < s.cols; ++c) a[c] = o.Mul(a[c], a[c]);
    }
    BackToRows<V>(o, s, t, a.get(), am, r0);
  }
}

// Rows as above for two products with one operand: a's rows transformed
// once, then b's and c's each, multiplied by a's and transformed back into
// b and c. a is read only.
template <class V>
void Rows2(const Shape& s, const PrimeTables& t, const std::uint64_t* am, std::uint64_t* bm,
           std::uint64_t* cm, std::size_t g0, std::size_t g1) {
  using T = typename V::T;
  const Ops<V> o(t);
  auto a = Scratch<T>(s.cols);
  auto b = Scratch<T>(s.cols);
  const T one = V::Set1(t.one_mont);
  for (std::size_t g = g0; g < g1; ++g) {
    const std::size_t r0 = 8 * g;
    const T base = V::LoadUnaligned(t.row_base.data() + r0);
    GatherRows<V>(s, am, r0, a.get());
    Twiddle<V>(o, a.get(), nullptr, s.cols, base, one);
    Forward<V>(o, a.get(), s.cols, t.row_w.data(), t.row_ws.data());
    for (std::uint64_t* m : {bm, cm}) {
      GatherRows<V>(s, m, r0, b.get());
      Twiddle<V>(o, b.get(), nullptr, s.cols, base, one);
      Forward<V>(o, b.get(), s.cols, t.row_w.data(), t.row_ws.data());
      for (std::size_t c = 0; c < s.cols; ++c) b[c] = o.Mul(a[c], b[c]);
      BackToRows<V>(o, s, t, b.get(), m, r0);
    }
  }
}

template <class V>
void Garner(const GarnerConstants& g, std::uint64_t* r1, std::uint64_t* r2, std::uint64_t* r3,
            std::size_t i0, std::size_t i1) {
  using T = typename V::T;
  const T mask52 = V::Set1(kMask52);
  const T p1 = V::Set1(g.p1), p2 = V::Set1(g.p2), p3 = V::Set1(g.p3);
  const T inv12 = V::Set1(g.inv12), inv12s = V::Set1(g.inv12s);
  const T p1m3 = V::Set1(g.p1m3), p1m3s = V::Set1(g.p1m3s);
  const T inv123 = V::Set1(g.inv123), inv123s = V::Set1(g.inv123s);
  const T p12_0 = V::Set1(g.p12_0), p12_1 = V::Set1(g.p12_1);
  // a w mod p in [0, p) for a < 2^52 (Shoup, then one subtraction).
  auto mul = [&](T a, T w, T ws, T p) {
    const T q = V::MulHi52(a, ws);
    const T r = V::And(V::Sub(V::MulLo52(a, w), V::MulLo52(q, p)), mask52);
    return V::Min(r, V::Sub(r, p));
  };
  auto reduce = [](T x, T p) { return V::Min(x, V::Sub(x, p)); };
  for (std::size_t i = i0; i < i1; i += 8) {
    const T a = V::Load(r1 + i);
    // t = (r2 - r1) / p1 mod p2 (r1 < p1 < 2 p2).
    const T t = mul(V::Sub(V::Add(V::Load(r2 + i), p2), reduce(a, p2)), inv12, inv12s, p2);
    // u = (r3 - r1 - p1 t) / (p1 p2) mod p3.
    const T s = reduce(reduce(V::Add(reduce(a, p3), mul(t, p1m3, p1m3s, p3)), p3), p3);
    const T u = mul(V::Sub(V::Add(V::Load(r3 + i), p3), s), inv123, inv123s, p3);
    // a + p1 t + p1 p2 u in digits of 52 bits, p1 p2 = p12_0 + p12_1 2^52:
    // d0 + d1 2^52 + d2 2^104, then carried and packed into 64-bit limbs.
    T d0 = V::Add(V::Add(a, V::MulLo52(p1, t)), V::MulLo52(p12_0, u));
    T d1 = V::Add(V::Add(V::MulHi52(p1, t), V::MulHi52(p12_0, u)), V::MulLo52(p12_1, u));
    T d2 = V::MulHi52(p12_1, u);
    d1 = V::Add(d1, V::ShiftRight(d0, 52));
    d0 = V::And(d0, mask52);
    d2 = V::Add(d2, V::ShiftRight(d1, 52));
    d1 = V::And(d1, mask52);
    V::Store(r1 + i, V::Or(d0, V::ShiftLeft(d1, 52)));
    V::Store(r2 + i, V::Or(V::ShiftRight(d1, 12), V::ShiftLeft(d2, 40)));
    V::Store(r3 + i, V::ShiftRight(d2, 24));
  }
}

// The kernel's passes, for the primes of `primes`; Garner's from V where V
// has its own (a kernel whose residues are not 52-bit integers, or whose
// primes are not kPrimes50), else the one above.
template <class V>
Kernel MakeKernel(TableForm form, const PrimeSet& primes) {
  Kernel k{form, &primes, &Fill<V>, &ColumnForward<V>, &Rows<V>, &Rows2<V>, &ColumnInverse<V>, nullptr};
  if constexpr (requires { &V::Garner; })
    k.garner = &V::Garner;
  else
    k.garner = &Garner<V>;
  return k;
}

}  // namespace
}  // namespace pl::digits::ntt::detail
