// live_data.h: the data the service answers from, kept current and safe
// while it runs.
//
//   pl::service::LiveOptions o;
//   o.digits_path = "pi-digits.txt";
//   o.index_path = "pi-digits.txt.idx";
//   o.log = &std::cerr;
//   pl::service::LiveData data(std::move(opened_index), o);   // opened by PiIndex::Open
//   pl::service::Reply r = data.Answer("GET", "/getNumber.do?index=5");  // per request
//
// What it keeps true:
//  - Files replaced by rename (a new digits file, a new index built beside
//    the service) are picked up once they match each other: new requests
//    use the new maps, requests under way finish on the old ones. While they
//    do not match, the old files, still mapped, are served.
//  - A file written or cut short in place never ends the process and never
//    gives a wrong answer. A read lease on each mapped file makes a writer
//    (an open for writing, a truncate) wait until the service has stopped
//    using that file: it answers 503 from then on, drains the requests
//    under way, and lets the writer go. Where a lease cannot be had (a file
//    of another user, a file system without leases), a page lost under a
//    request (SIGBUS) is read as zeros instead (lost_pages.h) and the
//    request answers 503. Either way the files are looked at again every
//    `check_every`, and served again once they are whole and match.
//
// Per request it costs a load of a generation number, two atomic
// additions on a counter of the thread's own and a check of two flags: the
// data in use are held per thread and refreshed only when they change.
//
// Reading the maps ahead (warming them after a start or a switch) sits on
// Acquire: a few megabytes at a time, each under a Use of its own, with
// madvise(MADV_POPULATE_READ) over use.index().digits_file().mapping().view()
// and use.index().index_file().view() (a page beyond a cut file makes it
// fail with EFAULT rather than raise SIGBUS); a withdrawal then waits only
// for the piece under way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "service/digits_origin.h"
#include "service/index_build.h"
#include "service/pages.h"
#include "service/pi_index.h"

namespace pl::service {

struct LiveOptions {
  std::string digits_path;
  std::string index_path;
  int threads = 2;                                     // threads for checking files picked up
  std::chrono::milliseconds check_every{1000};         // how often the files are looked at
  bool watch = true;                                   // false: no watching, the files as opened
  bool leases = true;                                  // take read leases on the mapped files
  std::ostream* log = nullptr;                         // what it notices ("pi-service: ..." lines)
};

class LiveData {
 public:
  struct Generation;

  // Serves `first` (opened with PiIndex::Open from the options' paths) and,
  // unless options.watch is false, looks after the files from then on.
  LiveData(PiIndex first, LiveOptions options);
  ~LiveData();
  LiveData(const LiveData&) = delete;
  LiveData& operator=(const LiveData&) = delete;

  // The data of one request, held while it lives: the maps stay and are
  // not withdrawn meanwhile. A Use stays on the thread that acquired it.
  class Use {
   public:
    Use() = default;
    Use(Use&& other) noexcept : gen_(other.gen_), shard_(other.shard_), own_(std::move(other.own_)) {
      other.gen_ = nullptr;
    }
    Use& operator=(Use&&) = delete;
    ~Use();
    explicit operator bool() const { return gen_ != nullptr; }
    const PiIndex& index() const;
    // What the manifest beside the digits said when these files were opened.
    const DigitsOrigin& origin() const;
    // False when a page of the files was lost since (some) reading began:
    // what was read is to be thrown away.
    bool intact() const;

   private:
    friend class LiveData;
    Use(Generation* gen, int shard) : gen_(gen), shard_(shard) {}
    Generation* gen_ = nullptr;
    int shard_ = 0;
    std::shared_ptr<Generation> own_;  // only when another Use is held on the thread
  };

  // The data as they are now; empty (false) when there are none to serve.
  Use Acquire();

  // The reply to one request from the data as they are now (pages.h's
  // Answer); 503 when there are none, or a page of the files was lost
  // while it was made.
  Reply Answer(std::string_view method, std::string_view target);

  // The page for a request the server could not read (pages.h's
  // ProtocolError).
  Reply ProtocolError(unsigned status);

  // True when there are data to serve now.
  bool available();

  // Looks at the files now, as the watcher does every check_every: a lost
  // page or a writer withdraws the data; changed files are opened, checked
  // and served when they match. For tests, which do not wait for the tick.
  void CheckNow();

 private:
  void Watch();
  Use AcquireAgain();
  std::shared_ptr<Generation> Current();
  std::shared_ptr<Generation> Prepare(PiIndex index, const std::string& manifest, bool first);
  void Publish(std::shared_ptr<Generation> next);
  void Withdraw(const std::shared_ptr<Generation>& gen, const std::string& why);
  void Say(const std::string& line);

  const LiveOptions options_;
  const std::uint64_t id_;
  std::mutex mutex_;                       // current_, last_
  std::shared_ptr<Generation> current_;    // null while there are no data to serve
  std::shared_ptr<Generation> last_;       // the latest served, for the size in error pages
  std::atomic<std::uint64_t> generation_{1};
  std::mutex check_mutex_;                 // one CheckNow at a time
  std::string last_failure_;               // the files' identity when they last failed to open
  std::string last_seen_;                  // their identity at the previous check (without leases)
  bool leases_work_ = true;                // false once a lease was refused for other reasons than a writer
  bool lease_warned_ = false;
  std::mutex log_mutex_;
  int wake_fd_ = -1;                       // lease breaks, lost pages and the destructor wake the watcher
  int wake_slot_ = -1;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace pl::service
