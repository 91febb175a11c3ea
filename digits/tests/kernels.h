// The transform kernels in tests: every one this processor runs, and a
// choice of one for the products of a scope.
#pragma once

#include <vector>

#include "digits/ntt.h"

namespace pl::digits::test {

inline std::vector<ntt::Kernels> RunnableKernels() {
  std::vector<ntt::Kernels> v;
  for (ntt::Kernels k : {ntt::Kernels::kAvx512, ntt::Kernels::kAvx2, ntt::Kernels::kPortable})
    if (ntt::CanRun(k, ntt::ThisProcessor())) v.push_back(k);
  return v;
}

// Makes kBest stand for k until the end of the scope, then for the best
// kernel again.
class ScopedKernel {
 public:
  explicit ScopedKernel(ntt::Kernels k) { ntt::ChooseKernel(k); }
  ~ScopedKernel() { ntt::ChooseKernel(ntt::Kernels::kBest); }
  ScopedKernel(const ScopedKernel&) = delete;
  ScopedKernel& operator=(const ScopedKernel&) = delete;
};

}  // namespace pl::digits::test
