// Products of n x n limbs: GMP's mpn_mul_n against the transform of
// digits/ntt.h with each kernel the processor runs (one thread, buffers
// reused from a pool as in pi-digits), across the sizes where the one
// overtakes the other. pi-digits switches to the transform where its
// smaller operand reaches 1,800 limbs (AVX-512) or 2,500 (AVX2).
//
//   build/bench-digits/bench/digits/multiply_bench --benchmark_min_time=0.2
//   ... --benchmark_filter='avx2|portable'   (kernels side by side)
#include "digits/ntt.h"

#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdint>
#include <random>
#include <string>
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

void BM_Transform(benchmark::State& state, pl::digits::ntt::Kernels kernel) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto x = RandomLimbs(n, 1), y = RandomLimbs(n, 2);
  std::vector<mp_limb_t> r(2 * n);
  pl::digits::ntt::BufferPool pool(std::size_t{1} << 30);
  for (auto _ : state) {
    pl::digits::ntt::Multiply(r.data(), x.data(), n, y.data(), n, 1, kernel, &pool);
    benchmark::DoNotOptimize(r.data());
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 1500, 2000, 2500, 3000, 4000, 5000, 7000, 10000, 15000, 20000, 30000, 100000, 300000})
    b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  using pl::digits::ntt::Kernels;
  benchmark::RegisterBenchmark("BM_Gmp", BM_Gmp)->Apply(Sizes);
  for (Kernels k : {Kernels::kAvx512, Kernels::kAvx2, Kernels::kPortable}) {
    if (!pl::digits::ntt::CanRun(k, pl::digits::ntt::ThisProcessor())) continue;
    const std::string name = "BM_Transform/" + std::string(pl::digits::ntt::KernelName(k));
    benchmark::RegisterBenchmark(name.c_str(), BM_Transform, k)->Apply(Sizes);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
