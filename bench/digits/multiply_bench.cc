// Products of n x n limbs: GMP's mpn_mul_n against the transform of
// digits/ntt.h (one thread, buffers reused from a pool as in pi-digits),
// across the sizes where the one overtakes the other. pi-digits switches
// to the transform where its smaller operand reaches 2,500 limbs.
//
//   build/bench-digits/bench/digits/multiply_bench --benchmark_min_time=0.2
#include "digits/ntt.h"

#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<mp_limb_t> RandomLimbs(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<mp_limb_t> v(n);
  for (auto& x : v) x = rng();
  return v;
}

void BM_Gmp(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto x = RandomLimbs(n, 1), y = RandomLimbs(n, 2);
  std::vector<mp_limb_t> r(2 * n);
  for (auto _ : state) {
    mpn_mul_n(r.data(), x.data(), y.data(), static_cast<mp_size_t>(n));
    benchmark::DoNotOptimize(r.data());
  }
}

void BM_Transform(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto x = RandomLimbs(n, 1), y = RandomLimbs(n, 2);
  std::vector<mp_limb_t> r(2 * n);
  pl::digits::ntt::BufferPool pool(std::size_t{1} << 30);
  for (auto _ : state) {
    pl::digits::ntt::Multiply(r.data(), x.data(), n, y.data(), n, 1, pl::digits::ntt::Kernels::kBest,
                            &pool);
    benchmark::DoNotOptimize(r.data());
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 1500, 2000, 2500, 3000, 5000, 10000, 30000, 100000, 300000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Gmp)->Apply(Sizes);
BENCHMARK(BM_Transform)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
