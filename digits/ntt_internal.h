// Internal interface between the number-theoretic-transform multiplication
// (ntt.cc) and its three sets of transform kernels: portable C++ (two primes
// below 2^62), AVX2 with FMA (residues as doubles) and AVX-512 with the
// 52-bit integer multiply-add instructions (both three primes below 2^50).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pl::digits::ntt::detail {

constexpr std::uint64_t kMask52 = (std::uint64_t{1} << 52) - 1;

// The transform of length N = R * C is done as R-point transforms down the
// columns and C-point transforms along the rows of an R x C row-major
// matrix, eight columns or eight rows at a time (one value per lane).
// R is a power of two, or three times one (then the column transforms
// begin with one radix-3 stage, which lets the length grow by 3/2 rather
// than 2 and saves much of the padding); C is a power of two.
struct Shape {
  std::size_t n = 0, rows = 0, cols = 0;
  unsigned chunk_bits = 0;  // bits of the operands per coefficient
  bool three = false;       // rows = 3 * 2^a
};

// An operand read as coefficients of chunk_bits bits each.
struct Operand {
  const std::uint64_t* limbs = nullptr;
  std::size_t limb_count = 0;
  std::size_t chunks = 0;  // coefficients before the zero padding
};

// The primes of a kernel's transforms, p = k 2^32 + 1 with 3 | k (so that
// lengths 2^j and 3 2^j up to 3 2^32 divide p - 1), largest first, with a
// generator of the multiplicative group of each.
struct PrimeSet {
  unsigned count = 0;  // 2 or 3
  std::uint64_t primes[3] = {};
  std::uint64_t generators[3] = {};
  // log2 of the product of the primes, rounded down a little: every
  // coefficient of the product must stay below it.
  double log2_modulus = 0;
  // The widest coefficients the kernel's column pass takes.
  unsigned max_chunk_bits = 0;
};

// Three primes just below 2^50, for the kernels whose products are exact
// only to about 104 bits (the 52-bit multiply-add instructions, doubles).
// 2^50 - p < 2^39 keeps the reduction of a 62-bit chunk below 4p.
inline constexpr PrimeSet kPrimes50{
    3, {1125844072267777ULL, 1125818302464001ULL, 1125625028935681ULL}, {5, 7, 11}, 149.9993, 62};
// Two primes between 2^61 and 2^62, for 64-bit integer arithmetic: their
// product of almost 2^124 carries coefficients of about 49 to 61 bits, so
// that a product takes about a sixth fewer transform points per bit than
// with three primes below 2^50. A chunk of up to 61 bits is already below
// p, and 4p < 2^64 leaves room for the lazy residues in [0, 2p).
inline constexpr PrimeSet kPrimes62{
    2, {4611685692009873409ULL, 4611685318347718657ULL, 0}, {19, 5, 0}, 123.9999, 61};

// How a kernel wants the words of its tables (the twiddles w and their
// quotients ws, the cube roots, the row bases, one and the pointwise scale).
enum class TableForm {
  // Integers: w with ws = floor(w 2^52 / p) (Shoup's product); the row
  // bases, one and scale in Montgomery form (times 2^52 mod p).
  kInteger,
  // For 64-bit words: ws = floor(w 2^64 / p), and Montgomery's form is
  // times 2^64 mod p (p_inv is p^-1 mod 2^64).
  kInteger64,
  // The bits of doubles: w with ws = w / p rounded to nearest; the row
  // bases, one and scale as they are (a plain modular product).
  kDouble,
};

// One prime of a PrimeSet, and the roots of unity of a shape,
// in the form of the kernel that uses them (the comments give the integer
// form).
struct PrimeTables {
  std::uint64_t p = 0;
  std::uint64_t p_inv = 0;     // p^-1 mod 2^52 (mod 2^64 for kInteger64)
  std::uint64_t two50 = 0;     // 2^50 mod p, to reduce a chunk of up to 62 bits
  std::uint64_t one_mont = 0;  // 2^52 mod p (2^64 for kInteger64)
  std::uint64_t scale = 0;     // N^-1 2^104 mod p (2^128): where a row's inverse twiddle starts
                               // (the factor 1/N, and the 2^52 the pointwise product takes away)
  // Stage tables of the R-point (col_) and C-point (row_) transforms: entry
  // h + j is omega_{2h}^j for the stage of half-size h; inv_ the inverses.
  // With a radix-3 stage, col_ is for the R/3-point transforms that follow
  // it.
  std::vector<std::uint64_t> col_w, col_ws, col_inv_w, col_inv_ws;
  // The radix-3 stage: omega_R^j and omega_R^2j for j < R/3 (and their
  // inverses), and a cube root of unity omega_R^(R/3) (and its inverse).
  std::vector<std::uint64_t> col3_w1, col3_w1s, col3_w2, col3_w2s;
  std::vector<std::uint64_t> col3_inv_w1, col3_inv_w1s, col3_inv_w2, col3_inv_w2s;
  std::uint64_t cube = 0, cube_s = 0, cube_inv = 0, cube_inv_s = 0;
  std::vector<std::uint64_t> row_w, row_ws, row_inv_w, row_inv_ws;
  // omega_N^k and its inverse for row r, which holds frequency k of the
  // column transforms (bitrev(r), or 3 bitrev(r mod R/3) + r div R/3 after
  // a radix-3 stage), in Montgomery form.
  std::vector<std::uint64_t> row_base, row_inv_base;
};

// Garner's form of the Chinese remainder theorem for the primes of a set
// (largest first): the constants, with their Shoup quotients (of 52 bits;
// inv12s64 of 64). For two primes only p1, p2, inv12 and inv12s64.
struct GarnerConstants {
  std::uint64_t p1 = 0, p2 = 0, p3 = 0;
  std::uint64_t p12_0 = 0, p12_1 = 0;     // p1 p2 = p12_0 + p12_1 2^52
  std::uint64_t inv12 = 0, inv12s = 0;    // p1^-1 mod p2
  std::uint64_t inv12s64 = 0;             // floor(inv12 2^64 / p2)
  std::uint64_t p1m3 = 0, p1m3s = 0;      // p1 mod p3
  std::uint64_t inv123 = 0, inv123s = 0;  // (p1 p2)^-1 mod p3
};

struct Kernel {
  TableForm form;
  const PrimeSet* primes;
  // Rows [r0, r1) of `out`: the operand's coefficients, unreduced.
  void (*fill)(const Shape&, const Operand&, std::uint64_t* out, std::size_t r0, std::size_t r1);
  // Column blocks [b0, b1) (eight columns each) of io, whose rows from
  // `used` on are zero: the coefficients reduced mod p, then the forward
  // column transform. Between column_forward and column_inverse the
  // buffers hold residues in the kernel's own representation.
  void (*column_forward)(const Shape&, const PrimeTables&, std::size_t used, std::uint64_t* io,
                         std::size_t b0, std::size_t b1);
  // Row groups [g0, g1) (eight rows each): twiddle, forward row transform of
  // a (and b, unless b is null: then a is squared), pointwise product,
  // inverse row transform and inverse twiddle, into a.
  void (*rows)(const Shape&, const PrimeTables&, std::uint64_t* a, const std::uint64_t* b,
               std::size_t g0, std::size_t g1);
  // The same for the two products a b and a c with a transformed once,
  // into b and c; a is read only.
  void (*rows2)(const Shape&, const PrimeTables&, const std::uint64_t* a, std::uint64_t* b,
                std::uint64_t* c, std::size_t g0, std::size_t g1);
  // Column blocks [b0, b1): inverse column transform, values reduced to [0, p).
  void (*column_inverse)(const Shape&, const PrimeTables&, std::uint64_t* a, std::size_t b0,
                         std::size_t b1);
  // Coefficients [i0, i1) (i0 a multiple of 8; the arrays reach i1 rounded
  // up to 8): residues r1, r2, r3 in [0, p) to the value below the product
  // of the primes that they stand for, as limbs, least significant in r1
  // (two limbs in r1 and r2 for two primes; then r3 is not read).
  void (*garner)(const GarnerConstants&, std::uint64_t* r1, std::uint64_t* r2, std::uint64_t* r3,
                 std::size_t i0, std::size_t i1);
};

Kernel PortableKernel();
#if defined(PI_NTT_HAVE_X86_KERNELS)
Kernel Avx2Kernel();
Kernel Avx512Kernel();
#endif

}  // namespace pl::digits::ntt::detail
