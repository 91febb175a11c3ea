#include "service/lost_pages.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace pl::service {
namespace {

constexpr int kSlots = 64;

// One guarded region. The handler reads these without a lock: `begin` is
// set last and cleared first, so a region it sees is whole.
struct Region {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> lost{false};
  std::atomic<bool> taken{false};
};

Region g_regions[kSlots];
std::uintptr_t g_page = 4096;
struct sigaction g_before;
std::once_flag g_installed;

void OnSigbus(int sig, siginfo_t* info, void* context) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Region& r : g_regions) {
    const std::uintptr_t begin = r.begin.load();
    if (begin == 0 || at < begin || at >= r.end.load()) continue;
    // A page of zeros where the file's page was; the read goes on.
    void* page = reinterpret_cast<void*>(at / g_page * g_page);
    if (mmap(page, g_page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
    r.lost.store(true);
    return;
  }
  // Not a guarded region: what SIGBUS did before, by default ending the
  // process.
  if ((g_before.sa_flags & SA_SIGINFO) && g_before.sa_sigaction) {
    g_before.sa_sigaction(sig, info, context);
    return;
  }
  if (g_before.sa_handler != SIG_IGN && g_before.sa_handler != SIG_DFL && g_before.sa_handler) {
    g_before.sa_handler(sig);
    return;
  }
  signal(SIGBUS, SIG_DFL);
  raise(SIGBUS);
}

void Install() {
  g_page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction sa {};
  sa.sa_sigaction = OnSigbus;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, &g_before);
}

}  // namespace

int GuardRegion(const void* begin, std::size_t size) {
  if (begin == nullptr || size == 0) return -1;
  std::call_once(g_installed, Install);
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!g_regions[i].taken.compare_exchange_strong(expected, true)) continue;
    const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(begin);
    g_regions[i].lost.store(false);
    g_regions[i].end.store(b + size);
    g_regions[i].begin.store(b);
    return i;
  }
  return -1;
}

void UnguardRegion(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  g_regions[slot].begin.store(0);
  g_regions[slot].end.store(0);
  g_regions[slot].taken.store(false);
}

bool RegionLostPage(int slot) { return LostPageFlag(slot)->load(); }

const std::atomic<bool>* LostPageFlag(int slot) {
  static const std::atomic<bool> never{false};
  return slot >= 0 && slot < kSlots ? &g_regions[slot].lost : &never;
}

}  // namespace pl::service
