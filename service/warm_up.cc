#include "service/warm_up.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace pl::service {
namespace {

// Pages mapped per call: small enough that a stop is seen soon.
constexpr std::size_t kSlice = 32u << 20;

// The whole pages that hold `region`.
std::pair<char*, std::size_t> Pages(std::string_view region) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(region.data()) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(region.data()) + region.size();
  return {reinterpret_cast<char*>(begin), static_cast<std::size_t>(end - begin)};
}

}  // namespace

WarmUp::WarmUp(std::vector<std::string_view> regions)
    : WarmUp([regions = std::move(regions)](const Regions& read) {
        read(regions);
        return true;
      }) {}

WarmUp::WarmUp(Lender lender) : lender_(std::move(lender)) { thread_ = std::thread([this] { Run(); }); }

WarmUp::~WarmUp() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void WarmUp::Wait() {
  if (thread_.joinable()) thread_.join();
}

void WarmUp::Run() {
  const auto start = std::chrono::steady_clock::now();
  // Below the threads that answer requests.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  lender_([](const std::vector<std::string_view>& regions) {
    for (std::string_view r : regions) {
      if (r.empty()) continue;
      const auto [base, size] = Pages(r);
      madvise(base, size, MADV_WILLNEED);
    }
  });
  // Region i, slice at `at`: each slice under a loan of its own.
  bool populate = true;
  std::size_t i = 0, at = 0;
  while (populate && !stop_.load()) {
    bool more = false;
    const bool lent = lender_([&](const std::vector<std::string_view>& regions) {
      while (i < regions.size() && at >= Pages(regions[i]).second) ++i, at = 0;
      if (i >= regions.size()) return;
      const auto [base, size] = Pages(regions[i]);
      int done;
      while ((done = madvise(base + at, std::min(kSlice, size - at), MADV_POPULATE_READ)) != 0 &&
             (errno == EINTR || errno == EAGAIN)) {
      }
      more = true;
      if (done == 0) {
        at += kSlice;
      } else if (errno == EINVAL) {
        populate = false;  // an older kernel: the read-ahead has to do
      } else {
        ++i, at = 0;  // EFAULT: the file ends earlier than the map
      }
    });
    if (!lent || !more) break;
  }
  seconds_.store(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace pl::service
