#include "service/live_data.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "digits/digits_file.h"
#include "service/lost_pages.h"

namespace pl::service {
namespace {

// Requests under way are counted per generation on 16 counters, each
// thread on its own, so that counting costs no shared cache line.
constexpr int kShards = 16;

std::atomic<std::uint64_t> g_next_id{1};
std::atomic<int> g_next_shard{0};
thread_local int t_shard = -1;
// Uses held by this thread: while one is, another Acquire on this thread
// takes a reference of its own and leaves the thread's cache alone.
thread_local int t_held = 0;

int ThisShard() {
  if (t_shard < 0) t_shard = g_next_shard.fetch_add(1) % kShards;
  return t_shard;
}

// The watchers' wake-up descriptors, which a lease break (SIGIO) writes to.
constexpr int kWakeSlots = 16;
std::atomic<int> g_wake[kWakeSlots];
std::once_flag g_sigio_installed;

void OnSigio(int) {
  const int saved = errno;
  const std::uint64_t one = 1;
  for (auto& fd : g_wake) {
    const int f = fd.load();
    if (f >= 0) (void)!write(f, &one, sizeof one);
  }
  errno = saved;
}

void InstallSigio() {
  for (auto& fd : g_wake) fd.store(-1);
  struct sigaction sa {};
  sa.sa_handler = OnSigio;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGIO, &sa, nullptr);
}

int RegisterWake(int fd) {
  std::call_once(g_sigio_installed, InstallSigio);
  for (int i = 0; i < kWakeSlots; ++i) {
    int expected = -1;
    if (g_wake[i].compare_exchange_strong(expected, fd)) return i;
  }
  return -1;
}

void Wake(int fd) {
  const std::uint64_t one = 1;
  if (fd >= 0) (void)!write(fd, &one, sizeof one);
}

std::string Identity(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

// What lies at `path` now ("-" for nothing).
std::string PathIdentity(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? Identity(st) : "-";
}

std::string FdIdentity(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? Identity(st) : "?";
}

enum class Lease { kHeld, kWriter, kUnsupported };

Lease TakeLease(int fd, std::string& why) {
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::kHeld;
  if (errno == EAGAIN) return Lease::kWriter;
  why = std::strerror(errno);
  return Lease::kUnsupported;
}

// True when some process has the file at `path` open for writing (a read
// lease cannot be had then).
bool BeingWritten(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool writer = fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
  if (!writer) fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  return writer;
}

// The answer when there are no data to serve: 503, as JSON for the API.
Reply Unavailable(std::string_view target) {
  // The folder's literals are UTF-8 (service/CMakeLists.txt); the page's
  // text is a u8 literal, as in pages.cc, and taken as bytes.
  static constexpr std::u8string_view kSentence = u8"数据文件正在更换或已损坏，暂时不能回答，请稍后再试。";
  const std::string sentence(reinterpret_cast<const char*>(kSentence.data()), kSentence.size());
  if (target.find("/api/") != std::string_view::npos) {
    return Reply{503, "application/json; charset=utf-8",
                 "{\"error\":\"unavailable\",\"message\":\"" + sentence + "\"}\n", true, {}};
  }
  return Reply{503, "text/html; charset=utf-8",
               "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>503</title>\n"
               "</head>\n<body>\n<p>" + sentence + "</p>\n</body>\n</html>\n",
               false, {}};
}

}  // namespace

struct LiveData::Generation {
  explicit Generation(PiIndex i) : index(std::move(i)) {}
  ~Generation() {
    UnguardRegion(guard[0]);
    UnguardRegion(guard[1]);
  }

  // The open file of the digits (0) or the index (1); its lease goes with it.
  int fd(int f) const { return f == 0 ? index.digits_file().mapping().fd() : index.index_file().fd(); }
  // Read on the thread that may have lost a page (the handler runs there),
  // or by the watcher, which may see it a check later.
  bool Lost() const {
    return lost[0]->load(std::memory_order_relaxed) || lost[1]->load(std::memory_order_relaxed);
  }
  bool LeaseBroken() const {
    for (int f = 0; f < 2; ++f) {
      if (leased[f] && fcntl(fd(f), F_GETLEASE) != F_RDLCK) return true;
    }
    return false;
  }
  // Counts a request in on `shard`, unless the data are being withdrawn.
  // With Drain, in one total order: a request counted in before `withdrawn`
  // was set is waited for; one after it sees `withdrawn` and backs out.
  bool Enter(int shard) {
    inflight[shard].n.fetch_add(1);
    if (!withdrawn.load()) return true;
    inflight[shard].n.fetch_sub(1, std::memory_order_release);
    return false;
  }
  // Waits until no request uses these data; call once `withdrawn` is set.
  void Drain() const {
    for (;;) {
      std::int64_t busy = 0;
      for (const Counter& c : inflight) busy += c.n.load();
      if (busy == 0) return;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // No new request on these data, the ones under way finished, the files'
  // leases let go: a writer waiting for them goes on.
  void Retire() {
    withdrawn.store(true);
    Drain();
    DropLeases();
  }
  void DropLeases() {
    for (int f = 0; f < 2; ++f) {
      if (leased[f]) fcntl(fd(f), F_SETLEASE, F_UNLCK);
      leased[f] = false;
    }
  }

  PiIndex index;
  DigitsOrigin origin;
  // The files as mapped (digits, index) and the manifest as it was before
  // they were opened: what lies at the paths is compared with it.
  std::string ids;
  struct alignas(64) Counter {
    std::atomic<std::int64_t> n{0};
  };
  Counter inflight[kShards];
  std::atomic<bool> withdrawn{false};
  int guard[2] = {-1, -1};
  const std::atomic<bool>* lost[2] = {LostPageFlag(-1), LostPageFlag(-1)};
  bool leased[2] = {false, false};
};

namespace {

// This thread's data of one LiveData, refreshed when its generation
// number changes.
struct Cache {
  std::uint64_t owner = 0;
  std::uint64_t gen = 0;
  std::shared_ptr<LiveData::Generation> ref;
};
thread_local Cache t_cache;

}  // namespace

LiveData::Use::~Use() {
  if (!gen_) return;
  gen_->inflight[shard_].n.fetch_sub(1, std::memory_order_release);
  --t_held;
  own_.reset();
}

const PiIndex& LiveData::Use::index() const { return gen_->index; }

const DigitsOrigin& LiveData::Use::origin() const { return gen_->origin; }

bool LiveData::Use::intact() const { return !gen_->Lost(); }

LiveData::LiveData(PiIndex first, LiveOptions options) : options_(std::move(options)), id_(g_next_id.fetch_add(1)) {
  if (options_.watch) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wake_slot_ = wake_fd_ >= 0 ? RegisterWake(wake_fd_) : -1;
  }
  const std::string manifest = PathIdentity(digits::ManifestPath(options_.digits_path).string());
  auto gen = Prepare(std::move(first), manifest, /*first=*/true);
  current_ = gen;
  last_ = gen;
  if (options_.watch) watcher_ = std::thread([this] { Watch(); });
}

LiveData::~LiveData() {
  stop_.store(true);
  Wake(wake_fd_);
  if (watcher_.joinable()) watcher_.join();
  if (wake_slot_ >= 0) g_wake[wake_slot_].store(-1);
  if (wake_fd_ >= 0) close(wake_fd_);
  std::lock_guard lock(mutex_);
  if (current_) current_->DropLeases();
}

// Guards the maps against lost pages and, when watched, takes a lease on
// each file. Null when a writer has a file open (the first data are served
// all the same, without a lease).
std::shared_ptr<LiveData::Generation> LiveData::Prepare(PiIndex index, const std::string& manifest, bool first) {
  auto gen = std::make_shared<Generation>(std::move(index));
  const std::string_view maps[2] = {gen->index.digits_file().mapping().view(), gen->index.index_file().view()};
  for (int f = 0; f < 2; ++f) {
    gen->guard[f] = GuardRegion(maps[f].data(), maps[f].size());
    gen->lost[f] = LostPageFlag(gen->guard[f]);
  }
  gen->origin = ReadDigitsOrigin(options_.digits_path, gen->index.size());
  const std::string names[2] = {options_.digits_path, options_.index_path};
  for (int f = 0; f < 2 && options_.watch && options_.leases; ++f) {
    std::string why;
    switch (TakeLease(gen->fd(f), why)) {
      case Lease::kHeld:
        gen->leased[f] = true;
        break;
      case Lease::kWriter:
        if (!first) {
          gen->DropLeases();
          return nullptr;
        }
        Say(names[f] + " is open for writing elsewhere; it is served, but a change in place is noticed only "
                       "after the fact");
        break;
      case Lease::kUnsupported:
        leases_work_ = false;
        if (!lease_warned_) {
          lease_warned_ = true;
          Say("cannot take a lease on " + names[f] + " (" + why +
              "): a file changed in place is noticed only after the fact (its answers fail with 503 meanwhile)");
        }
        break;
    }
  }
  // What the files are now (with leases, now that writers must wait for
  // them): the watcher compares it with what they were before the open.
  gen->ids = FdIdentity(gen->fd(0)) + "|" + FdIdentity(gen->fd(1)) + "|" + manifest;
  return gen;
}

std::shared_ptr<LiveData::Generation> LiveData::Current() {
  std::lock_guard lock(mutex_);
  return current_;
}

LiveData::Use LiveData::Acquire() {
  // The common case: this thread's data are those of the current generation.
  if (t_held == 0 && t_cache.owner == id_ && t_cache.gen == generation_.load(std::memory_order_acquire)) {
    Generation* gen = t_cache.ref.get();
    if (!gen) return {};
    if (const int shard = ThisShard(); gen->Enter(shard)) {
      ++t_held;
      return Use(gen, shard);
    }
  }
  return AcquireAgain();
}

// Acquire when the thread's cache is stale, the data are being withdrawn,
// or another Use is held on this thread.
LiveData::Use LiveData::AcquireAgain() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<Generation> own;
    Generation* gen = nullptr;
    if (t_held > 0) {
      own = Current();
      gen = own.get();
    } else {
      const std::uint64_t now = generation_.load(std::memory_order_acquire);
      if (t_cache.owner != id_ || t_cache.gen != now) {
        std::lock_guard lock(mutex_);
        t_cache.ref = current_;
        t_cache.gen = generation_.load(std::memory_order_relaxed);
        t_cache.owner = id_;
      }
      gen = t_cache.ref.get();
    }
    if (!gen) return {};
    if (const int shard = ThisShard(); gen->Enter(shard)) {
      ++t_held;
      Use use(gen, shard);
      use.own_ = std::move(own);
      return use;
    }
  }
  return {};
}

Reply LiveData::Answer(std::string_view method, std::string_view target) {
  Use use = Acquire();
  Reply reply = use ? pl::service::Answer(use.index(), use.origin(), method, target) : Unavailable(target);
  if (use && !use.intact()) {
    Wake(wake_fd_);
    reply = Unavailable(target);
  }
  return reply;  // one object returned, not moved
}

Reply LiveData::ProtocolError(unsigned status) {
  std::shared_ptr<Generation> last;
  {
    std::lock_guard lock(mutex_);
    last = last_;
  }
  // Only the digit count is read from the index: no page of the files.
  return pl::service::ProtocolError(last->index, status);
}

bool LiveData::available() { return Current() != nullptr; }

void LiveData::Withdraw(const std::shared_ptr<Generation>& gen, const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    if (current_ == gen) {
      current_ = nullptr;
      generation_.fetch_add(1, std::memory_order_release);
    }
  }
  gen->Retire();
  Say(why + "; answering 503 until the files are whole again");
}

void LiveData::Publish(std::shared_ptr<Generation> next) {
  std::shared_ptr<Generation> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(current_);
    current_ = next;
    last_ = next;
    generation_.fetch_add(1, std::memory_order_release);
  }
  if (old) {
    // Requests under way finish on the old maps; then the old files are
    // let go.
    old->Retire();
  }
}

void LiveData::CheckNow() {
  std::lock_guard check(check_mutex_);
  std::shared_ptr<Generation> cur = Current();
  if (cur && cur->Lost()) {
    Withdraw(cur, "a page of " + options_.digits_path + " or " + options_.index_path +
                      " could not be read: a file was cut short or changed in place while served");
    cur = nullptr;
  } else if (cur && cur->LeaseBroken()) {
    Withdraw(cur, options_.digits_path + " or " + options_.index_path + " is being written in place");
    cur = nullptr;
  }
  const std::string manifest = PathIdentity(digits::ManifestPath(options_.digits_path).string());
  const std::string now = PathIdentity(options_.digits_path) + "|" + PathIdentity(options_.index_path) + "|" + manifest;
  if (cur && now == cur->ids) return;
  if (now == last_failure_) return;
  // Files being written are not read yet: a writer has them open (where
  // leases tell), or they changed since the last look (where they do not).
  if (leases_work_ && options_.leases) {
    if (BeingWritten(options_.digits_path) || BeingWritten(options_.index_path)) return;
  } else if (now != last_seen_) {
    last_seen_ = now;
    return;
  }
  IndexOptions open_options;
  open_options.threads = options_.threads;
  open_options.build = false;
  std::string error;
  auto opened = PiIndex::Open(options_.digits_path, options_.index_path, open_options, error);
  if (!opened) {
    last_failure_ = now;
    Say("the files at " + options_.digits_path + " and " + options_.index_path + " cannot be served: " + error +
        (cur ? "; still answering from the files opened before" : "; answering 503 until they can"));
    return;
  }
  const std::uint64_t digits = opened->size();
  auto next = Prepare(std::move(*opened), manifest, /*first=*/false);
  if (!next) return;  // a writer came meanwhile: the next look tries again
  if (next->ids != now) {
    // A writer changed a file between the look and the leases (a truncate
    // that broke the last leases goes on once they are let go, and may do
    // so while the files are opened): what was checked is not what is
    // there. The next look tries again.
    next->DropLeases();
    return;
  }
  Publish(std::move(next));
  last_failure_.clear();
  Say("now answering from " + options_.digits_path + " (" + std::to_string(digits) + " digits) and " +
      options_.index_path);
}

void LiveData::Watch() {
  pollfd p{wake_fd_, POLLIN, 0};
  while (!stop_.load()) {
    poll(&p, 1, static_cast<int>(options_.check_every.count()));
    std::uint64_t drained = 0;
    while (read(wake_fd_, &drained, sizeof drained) > 0) {
    }
    if (stop_.load()) break;
    CheckNow();
  }
}

void LiveData::Say(const std::string& line) {
  if (!options_.log) return;
  std::lock_guard lock(log_mutex_);
  *options_.log << "pi-service: " << line << "\n" << std::flush;
}

}  // namespace pl::service
