// warm_up.h: the service's mapped files read in and their pages mapped, in
// the background, so that lookups soon after a start meet resident pages
// rather than a page fault (and a disk read) each.
//
//   pl::service::WarmUp warm({index.digits(), index.index_bytes()});
//   // or, where the maps may change meanwhile (live_data.h), a lender that
//   // hands over the regions of the moment for one slice at a time:
//   pl::service::WarmUp warm([&](const WarmUp::Regions& read) { ...; read({...}); return true; });
//   ... serve; lookups go on meanwhile ...
//   warm.Wait();   // only where the caller must know (the benchmark)
//
// A thread of low priority asks the kernel to read ahead every region
// (MADV_WILLNEED), then maps its pages into the process a slice at a time
// (MADV_POPULATE_READ; on a kernel without it, the read-ahead alone). A
// region whose file was cut short is left where the file ends: the kernel
// reports it, nothing faults. The destructor stops the thread between
// slices and joins it.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

namespace pl::service {

class WarmUp {
 public:
  // What a lender calls with the regions as they are, while they stay mapped.
  using Regions = std::function<void(const std::vector<std::string_view>&)>;
  // Called once per slice: calls `read` with the regions of the moment and
  // returns true, or returns false when there is nothing to warm any more.
  using Lender = std::function<bool(const Regions& read)>;

  // Warms fixed regions, which stay mapped until the WarmUp is destroyed.
  explicit WarmUp(std::vector<std::string_view> regions);
  // Warms what `lender` hands over, region i from its offset so far on.
  explicit WarmUp(Lender lender);
  ~WarmUp();
  WarmUp(const WarmUp&) = delete;
  WarmUp& operator=(const WarmUp&) = delete;

  // Until every region has been read in (or the warming stopped).
  void Wait();
  // The seconds the warming took, once it has ended.
  double seconds() const { return seconds_.load(); }

 private:
  void Run();

  Lender lender_;
  std::atomic<bool> stop_{false};
  std::atomic<double> seconds_{0};
  std::thread thread_;
};

}  // namespace pl::service
