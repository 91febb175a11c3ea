#include "digits/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "digits/checksum.h"
#include "digits/digits_file.h"
#include "digits/memory_plan.h"
#include "digits/pi_compute.h"
#include "digits/reference.h"
#include "digits/spill_file.h"
#include "progress/progress.h"

namespace pl::digits {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultDigits = 1000000000;
// After computing, the first digits are compared with MPFR's (a fraction of a second).
constexpr std::uint64_t kCheckDigits = 100000;
constexpr const char* kFormula =
    "Chudnovsky series by binary splitting (GMP), integer square root of 10005, "
    "one division, divide-and-conquer decimal conversion";

const char* kUsage =
    "usage: pi-digits [--digits N] [--out FILE] [--threads T] [--memory SIZE]\n"
    "                 [--kernel avx512|avx2|portable]\n"
    "       pi-digits verify FILE [--digits K]\n"
    "Computes the first N digits of pi after the decimal point (default 1000000000)\n"
    "into FILE (default: $XDG_DATA_HOME/pi-lookup/pi-digits.txt, else\n"
    "~/.local/share/pi-lookup/pi-digits.txt) with a manifest FILE.json beside it.\n"
    "--kernel forces the transform kernel (default: the fastest the processor runs).\n"
    "--memory SIZE bounds the peak resident memory of the whole run (\"4.5G\",\n"
    "\"4500M\", \"450MiB\"; K, M, G, T are powers of 1024). Without it the bound is\n"
    "what this machine can spare: its physical memory less a quarter, and less at\n"
    "least 1 GiB, left to the system. Within the bound the fastest way that fits is\n"
    "taken: keeping less memory for reuse, numbers that wait kept on disk in a\n"
    "temporary file beside FILE, the largest products cut into pieces. A bound too\n"
    "small for every way is refused before any work, with the least that would do.\n"
    "verify checks FILE against its manifest and against MPFR's pi at all its\n"
    "digits, or at the first K.\n";

std::uint64_t PeakRssBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Resident memory now (the program's own before the computation).
std::uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
}

std::uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

std::string UtcNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string Gib(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f GiB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
  return buf;
}

struct Args {
  std::optional<std::uint64_t> digits;
  std::optional<fs::path> out;
  std::optional<fs::path> verify_file;
  std::optional<std::uint64_t> memory;
  unsigned threads = 0;
  std::optional<ntt::Kernels> kernel;
  bool verify = false;
  bool help = false;
};

// Parses the arguments; on a fault sets `error` and returns nullopt.
std::optional<Args> Parse(const std::vector<std::string>& args, std::string& error) {
  Args a;
  std::size_t i = 0;
  if (!args.empty() && args[0] == "verify") {
    a.verify = true;
    i = 1;
  }
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](const char* name) -> const std::string* {
      if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        return nullptr;
      }
      return &args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      a.help = true;
    } else if (arg == "--digits") {
      const std::string* v = value("--digits");
      if (!v) return std::nullopt;
      const std::uint64_t n = ParseCount(*v);
      if (n == 0) {
        error = "--digits must be a whole number of at least 1, not \"" + *v + "\"";
        return std::nullopt;
      }
      a.digits = n;
    } else if (a.verify && (arg == "--threads" || arg == "--kernel")) {
      error = "verify computes its pi with MPFR on one thread; " + arg + " does not apply";
      return std::nullopt;
    } else if (arg == "--threads") {
      const std::string* v = value("--threads");
      if (!v) return std::nullopt;
      const std::uint64_t t = ParseCount(*v);
      if (t == 0 || t > 256) {
        error = "--threads must be a whole number from 1 to 256, not \"" + *v + "\"";
        return std::nullopt;
      }
      a.threads = static_cast<unsigned>(t);
    } else if (arg == "--kernel") {
      const std::string* v = value("--kernel");
      if (!v) return std::nullopt;
      a.kernel = ntt::KernelNamed(*v);
      if (!a.kernel) {
        error = "--kernel must be avx512, avx2 or portable, not \"" + *v + "\"";
        return std::nullopt;
      }
    } else if (arg == "--memory" && !a.verify) {
      const std::string* v = value("--memory");
      if (!v) return std::nullopt;
      a.memory = ParseSize(*v);
      if (!a.memory) {
        error = "--memory must be a size such as 4.5G, 4500M or 450MiB, not \"" + *v + "\"";
        return std::nullopt;
      }
    } else if (arg == "--out" && !a.verify) {
      const std::string* v = value("--out");
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = "--out needs a file name";
        return std::nullopt;
      }
      a.out = fs::path(*v);
    } else if (a.verify && !a.verify_file && !arg.starts_with("-")) {
      a.verify_file = fs::path(arg);
    } else {
      error = "unknown argument \"" + arg + "\"";
      return std::nullopt;
    }
  }
  if (a.verify && !a.verify_file && !a.help) {
    error = "verify needs the digits file to check";
    return std::nullopt;
  }
  if (a.threads == 0) a.threads = std::max(1u, std::thread::hardware_concurrency());
  return a;
}

// An output file being written: an unnamed file in the target folder
// (O_TMPFILE), so that a run interrupted at any point leaves nothing behind;
// linked under its final name only once complete and checked.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!named_.empty()) ::unlink(named_.c_str());
  }

  // Opens the file in `dir`; false when the folder cannot be written.
  bool Open(const fs::path& dir, const fs::path& target) {
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd_ >= 0) return true;
    // File systems without unnamed files: a hidden temporary name, removed on
    // failure; it never carries the final name nor a manifest.
    std::string name = ".";
    name += target.filename().string();
    name += ".partial-";
    name += std::to_string(::getpid());
    named_ = dir / name;
    fd_ = ::open(named_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) named_.clear();
    return fd_ >= 0;
  }
  int fd() const { return fd_; }
  // A path that reads the file's current contents.
  fs::path ReadPath() const {
    return named_.empty() ? fs::path("/proc/self/fd/" + std::to_string(fd_)) : named_;
  }

  // Gives the file the name `target`, replacing any file there.
  bool Commit(const fs::path& target, std::string& error) {
    if (::fsync(fd_) != 0) {
      error = "cannot flush the digits to disk";
      return false;
    }
    fs::path staged = named_;
    if (staged.empty()) {
      staged = target;
      staged += ".partial-" + std::to_string(::getpid());
      ::unlink(staged.c_str());
      const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, staged.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        error = "cannot give the digits file a name in " + target.parent_path().string();
        return false;
      }
      named_ = staged;
    }
    if (std::rename(staged.c_str(), target.c_str()) != 0) {
      error = "cannot rename the digits file to " + target.string();
      return false;
    }
    named_.clear();
    return true;
  }

 private:
  int fd_ = -1;
  fs::path named_;  // a named temporary file to remove on failure, if any
};

// Compares `digits` (the file's, starting at digit 1) with pi's and describes
// the differences in `report`; returns the count of differing digits.
std::uint64_t Compare(std::string_view file, std::string_view pi, std::ostream& report) {
  std::uint64_t differing = 0;
  int ranges = 0;
  const std::size_t n = std::min(file.size(), pi.size());
  for (std::size_t i = 0; i < n;) {
    if (file[i] == pi[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && file[j] != pi[j]) ++j;
    differing += j - i;
    if (++ranges <= 10) {
      const std::size_t shown = std::min<std::size_t>(j - i, 20);
      report << "  digits " << (i + 1) << " to " << j << " differ: the file has \""
             << file.substr(i, shown) << "\", pi has \"" << pi.substr(i, shown) << "\""
             << (shown < j - i ? " (first 20 shown)" : "") << "\n";
    }
    i = j;
  }
  if (ranges > 10) report << "  ... and " << (ranges - 10) << " more differing ranges\n";
  return differing;
}

// MPFR's pi gives no sign of progress: the phase advances with the time a
// smaller run took, scaled by MPFR's growth (n log^2 n).
std::string MpfrWithProgress(std::uint64_t count, Progress& progress, std::size_t phase) {
  constexpr std::uint64_t kCalibrateAbove = 200000;
  if (count <= kCalibrateAbove) return MpfrPiDigits(count);
  const std::uint64_t small = std::clamp<std::uint64_t>(count / 64, 20000, 2000000);
  const auto t0 = std::chrono::steady_clock::now();
  MpfrPiDigits(small);
  const double t_small = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double ratio = static_cast<double>(count) / static_cast<double>(small);
  const double logs = std::log2(static_cast<double>(count)) / std::log2(static_cast<double>(small));
  const double expected = std::max(0.1, t_small * ratio * logs * logs);

  std::atomic<bool> stop{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread ticker([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      progress.Set(phase, std::min(0.99, elapsed / expected));
    }
  });
  std::string pi;
  try {
    pi = MpfrPiDigits(count);
  } catch (...) {
    stop = true;
    ticker.join();
    throw;
  }
  stop = true;
  ticker.join();
  progress.Set(phase, 1.0);
  return pi;
}

int Verify(const Args& a, std::ostream& out, std::ostream& err, bool terminal) {
  const fs::path file = *a.verify_file;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    err << "pi-digits: " << file.string() << " is not a readable file\n";
    return 2;
  }
  const std::uint64_t size = fs::file_size(file, ec);
  std::string error;
  std::optional<Manifest> manifest = ReadManifest(ManifestPath(file), error);
  const std::uint64_t known = manifest ? manifest->digits : size;
  const std::uint64_t count = a.digits.value_or(known);
  if (count > known) {
    err << "pi-digits: --digits " << count << " is more than the " << known
        << " digits the file should hold\n";
    return 2;
  }
  // MPFR's pi and the file's digits are both held in memory; MPFR's working
  // memory is taken to be twice the computation's own.
  const std::uint64_t need = 2 * EstimatedPeakBytes(count) + count;
  const std::uint64_t have = PhysicalMemoryBytes();
  if (have > 0 && need > have) {
    err << "pi-digits: checking " << count << " digits needs about " << Gib(need)
        << " of memory; this machine has " << Gib(have) << "; choose fewer with --digits\n";
    return 2;
  }

  Progress progress(err, terminal, {{"checksum", 0.1}, {"computing pi (MPFR)", 0.85},
                                    {"comparing", 0.05}});
  bool ok = true;
  std::ostringstream report;
  if (!manifest) {
    report << "  " << error << "\n";
    ok = false;
  } else if (size != manifest->digits) {
    report << "  the file has " << size << " bytes, the manifest says " << manifest->digits
           << " digits: the file is " << (size < manifest->digits ? "truncated" : "too long")
           << "\n";
    ok = false;
  }
  progress.Begin(0);
  std::string head;  // the first `count` bytes of the file
  head.reserve(std::min(count, size));
  std::uint64_t non_digits = 0, first_non_digit = 0;
  std::optional<std::string> sum = Sha256File(file, [&](std::string_view chunk, std::uint64_t off) {
    for (std::size_t i = 0; i < chunk.size(); ++i)
      if (chunk[i] < '0' || chunk[i] > '9') {
        if (non_digits++ == 0) first_non_digit = off + i + 1;
      }
    if (off < count) head.append(chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), count - off))));
    if (size > 0) progress.Set(0, static_cast<double>(off + chunk.size()) / static_cast<double>(size));
  });
  if (!sum) {
    err << "pi-digits: cannot read " << file.string() << "\n";
    return 1;
  }
  if (manifest && *sum != manifest->sha256) {
    report << "  the SHA-256 of the file (" << *sum << ") differs from the manifest's ("
           << manifest->sha256 << "): the file was altered\n";
    ok = false;
  }
  if (non_digits > 0) {
    report << "  " << non_digits << " bytes are not digits, the first at position "
           << first_non_digit << "\n";
    ok = false;
  }

  progress.Begin(1);
  const std::string pi = MpfrWithProgress(count, progress, 1);
  progress.Begin(2);
  if (pi.empty()) {
    report << "  MPFR cannot decide digit " << count << " (a run of nines follows it)\n";
    ok = false;
  } else {
    const std::uint64_t differing = Compare(head, pi, report);
    if (differing > 0) {
      report << "  " << differing << " of the first " << head.size()
             << " digits differ from pi\n";
      ok = false;
    }
    if (head.size() < count) {
      report << "  digits " << (head.size() + 1) << " to " << count << " are missing\n";
      ok = false;
    }
  }
  progress.Done();
  if (ok) {
    out << file.string() << ": verified: " << size << " digits, SHA-256 " << *sum
        << " as in the manifest; the first " << count
        << " digits agree with MPFR's mpfr_const_pi\n";
    return 0;
  }
  out << file.string() << ": NOT verified:\n" << report.str();
  return 1;
}

// Where the computed digits go, and the folder they are written in.
struct Target {
  fs::path file;
  fs::path dir;
  MemoryPlan plan;
  std::string bound;  // the bound and where it comes from, for messages
};

// The fastest plan for `count` digits within `a`'s memory bound, else the
// reason on `err`.
std::optional<MemoryPlan> PlanWithin(const Args& a, std::uint64_t count, std::string& bound,
                                     std::ostream& err) {
  const std::uint64_t physical = PhysicalMemoryBytes();
  std::uint64_t limit = 0;
  if (a.memory) {
    limit = *a.memory;
    bound = FormatSize(limit) + " (--memory)";
  } else if (physical > 0) {
    limit = MachineBound(physical);
    bound = FormatSize(limit) + " (what this machine's " + FormatSize(physical) + " can spare)";
  } else {
    limit = ~std::uint64_t{0};
    bound = "none (this machine's memory is not known)";
  }
  // The bound is on the whole run: the program's own memory comes first.
  const std::uint64_t base = ResidentBytes();
  const std::uint64_t own = limit > base ? limit - base : 0;
  std::optional<MemoryPlan> plan = ChoosePlan(count, own);
  if (!plan) {
    const std::uint64_t least = LeanestPlan(count).peak_bytes + base;
    err << "pi-digits: " << count << " digits need at least " << FormatSize(least) << " ("
        << least << " bytes) of memory; the bound is " << bound << "\n";
  }
  return plan;
}

// Checks, before any work, that `count` digits can be written where `a`
// says: the folder exists (the default one is made), the name is not a
// folder, this machine has the memory and the folder the free space.
// Nullopt when not, with the reason on `err`.
std::optional<Target> CheckTarget(const Args& a, std::uint64_t count, std::ostream& err) {
  const bool default_path = !a.out.has_value();
  Target t;
  t.file = default_path ? DefaultDigitsPath() : *a.out;
  t.dir = t.file.parent_path();
  if (t.dir.empty()) t.dir = ".";
  std::error_code ec;
  if (default_path) fs::create_directories(t.dir, ec);
  if (!fs::is_directory(t.dir, ec)) {
    err << "pi-digits: the folder " << t.dir.string() << " does not exist\n";
    return std::nullopt;
  }
  if (fs::is_directory(t.file, ec)) {
    err << "pi-digits: " << t.file.string() << " is a folder, not a file name\n";
    return std::nullopt;
  }
  std::optional<MemoryPlan> plan = PlanWithin(a, count, t.bound, err);
  if (!plan) return std::nullopt;
  t.plan = *plan;
  // The digits, and the numbers that wait on disk beside them.
  const std::uint64_t need = count + t.plan.spill_disk_bytes + (std::uint64_t{1} << 20);
  struct statvfs fsinfo{};
  if (::statvfs(t.dir.c_str(), &fsinfo) == 0) {
    const std::uint64_t free_bytes =
        static_cast<std::uint64_t>(fsinfo.f_bavail) * static_cast<std::uint64_t>(fsinfo.f_frsize);
    if (free_bytes < need) {
      err << "pi-digits: " << t.dir.string() << " has " << free_bytes << " bytes free; the digits need "
          << count;
      if (t.plan.spill_disk_bytes > 0)
        err << " and the numbers kept on disk within the memory bound " << t.plan.spill_disk_bytes;
      err << "\n";
      return std::nullopt;
    }
  }
  return t;
}

// What reading the written file back found.
struct ReadBack {
  std::optional<std::string> sha256;  // nullopt when it could not be read
  std::uint64_t checksum64 = 0;       // Checksum64 of the bytes read
  std::uint64_t bytes = 0;            // bytes read
  bool digits_only = true;            // every byte a digit
  std::string head;                   // the first digits, to compare with MPFR
};

// Reads back what is on disk: its size, that every byte is a digit, its
// first `check` digits, and the checksum of exactly those bytes; the
// progress phase `phase` goes up to 80 %.
ReadBack ReadBackDigits(const PendingFile& pending, std::uint64_t count, std::uint64_t check,
                        Progress& progress, std::size_t phase) {
  ReadBack r;
  Checksum64Stream fast(count);
  r.sha256 = Sha256File(pending.ReadPath(), [&](std::string_view chunk, std::uint64_t off) {
    fast.Add(chunk, 1);
    r.digits_only = r.digits_only && chunk.find_first_not_of("0123456789") == std::string_view::npos;
    if (off < check) r.head.append(chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), check - off))));
    r.bytes = off + chunk.size();
    progress.Set(phase, 0.8 * static_cast<double>(r.bytes) / static_cast<double>(count));
  });
  r.checksum64 = fast.Finish();
  return r;
}

// The manifest of a run that computed `count` digits, read back as `back`,
// with transform kernel `kernel`, started at `start`, and checked the first
// `check` against MPFR.
Manifest ManifestOfRun(std::uint64_t count, const ReadBack& back, std::uint64_t check,
                       ntt::Kernels kernel, std::chrono::steady_clock::time_point start) {
  Manifest m;
  m.digits = count;
  m.sha256 = *back.sha256;
  m.checksum64 = Checksum64Hex(back.checksum64);
  m.formula = kFormula;
  m.date = UtcNow();
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_memory_bytes = PeakRssBytes();
  m.kernel = std::string(ntt::KernelName(kernel));
  m.verified = "every cut of the decimal conversion decided with guard bits; file read back: " +
               std::to_string(count) + " digits, SHA-256 taken; the first " +
               std::to_string(check) + " digits agree with MPFR's mpfr_const_pi";
  return m;
}

// Gives the checked file its name and writes its manifest. The old manifest
// goes first, so that a crash in between leaves a file without a manifest,
// never a manifest that describes other digits. False with the reason on
// `err`.
bool Keep(PendingFile& pending, const fs::path& target, const Manifest& m, std::ostream& err) {
  const fs::path manifest_path = ManifestPath(target);
  std::string error;
  if (::unlink(manifest_path.c_str()) != 0 && errno != ENOENT) {
    err << "pi-digits: cannot replace " << manifest_path.string() << "\n";
    return false;
  }
  if (!pending.Commit(target, error) || !WriteManifest(manifest_path, m, error)) {
    err << "pi-digits: " << error << "\n";
    return false;
  }
  return true;
}

// A kernel that `cpu` cannot run, refused with the reason; true when k runs.
bool KernelRuns(ntt::Kernels k, const ntt::Processor& cpu, std::ostream& err) {
  if (ntt::CanRun(k, cpu)) return true;
  err << "pi-digits: --kernel " << ntt::KernelName(k);
  if (!ntt::CanRun(k, ntt::Processor{true, true}))
    err << ": this build has no such kernel";
  else
    err << " needs " << ntt::KernelNeeds(k) << ", which this processor lacks";
  err << "; it runs";
  for (ntt::Kernels other : {ntt::Kernels::kAvx512, ntt::Kernels::kAvx2, ntt::Kernels::kPortable})
    if (ntt::CanRun(other, cpu)) err << " " << ntt::KernelName(other);
  err << "\n";
  return false;
}

int Compute(const Args& a, const ntt::Processor& cpu, std::ostream& out, std::ostream& err,
            bool terminal) {
  const std::uint64_t count = a.digits.value_or(kDefaultDigits);
  if (a.kernel && !KernelRuns(*a.kernel, cpu, err)) return 2;
  const ntt::Kernels kernel = a.kernel.value_or(ntt::BestKernel(cpu));
  const std::optional<Target> target = CheckTarget(a, count, err);
  if (!target) return 2;
  PendingFile pending;
  if (!pending.Open(target->dir, target->file)) {
    err << "pi-digits: cannot write in " << target->dir.string() << "\n";
    return 2;
  }

  std::optional<SpillFile> spill;
  if (target->plan.spill) {
    try {
      spill.emplace(target->dir);
    } catch (const std::exception& e) {
      err << "pi-digits: " << e.what() << " in " << target->dir.string() << "\n";
      return 2;
    }
  }
  err << "pi-digits: memory bound " << target->bound << ": " << target->plan.name << "\n";

  const auto start = std::chrono::steady_clock::now();
  std::vector<PhaseWeight> phases = ComputePhases(count, target->plan);
  const std::size_t kChecking = phases.size();
  phases.push_back({"checking", 0.02});
  Progress progress(err, terminal, phases);
  // The kernel is the process's for this run; the best one again after it.
  struct KernelOfRun {
    ~KernelOfRun() { ntt::ChooseKernel(ntt::Kernels::kBest); }
  } kernel_of_run;
  try {
    ntt::ChooseKernel(kernel);
    FileSink sink(pending.fd());
    ComputeOptions options;
    options.threads = a.threads;
    options.plan = target->plan;
    options.spill = spill ? &*spill : nullptr;
    ComputePiDigits(count, options, sink, progress);
  } catch (const std::exception& e) {
    progress.Done();
    err << "pi-digits: " << e.what() << "\n";
    return 1;
  }

  // Check what is on disk, and the first digits against MPFR.
  progress.Begin(kChecking);
  const std::uint64_t check = std::min(count, kCheckDigits);
  const ReadBack back = ReadBackDigits(pending, count, check, progress, kChecking);
  const std::string reference = MpfrPiDigits(check);
  const std::string phase_times = progress.PhaseTimes();
  progress.Done();
  if (!back.sha256 || back.bytes != count || !back.digits_only) {
    err << "pi-digits: the digits file read back wrong (" << back.bytes << " of " << count
        << " bytes)\n";
    return 1;
  }
  if (!reference.empty() && back.head != reference) {
    err << "pi-digits: the computed digits disagree with MPFR within the first " << check
        << "; the file was not kept\n";
    return 1;
  }

  Manifest m = ManifestOfRun(count, back, check, kernel, start);
  m.memory_plan = "bound " + target->bound + ": " + target->plan.name;
  if (!Keep(pending, target->file, m, err)) return 1;
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.1f", m.seconds);
  out << "wrote " << count << " digits to " << target->file.string() << " in " << secs
      << " s, peak memory " << Gib(m.peak_memory_bytes) << ", transform kernel " << m.kernel
      << "\n"
      << "phases: " << phase_times << "\n";
  return 0;
}

}  // namespace

std::uint64_t ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 19 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoull(text);
}

std::uint64_t EstimatedPeakBytes(std::uint64_t digits) {
  // Measured peak resident memory: 8.6 bytes a digit at 10^7 and 10^8
  // digits; 9 with a margin, plus the program's fixed cost.
  return digits * 9 + (std::uint64_t{64} << 20);
}

int RunPiDigits(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool terminal) {
  return RunPiDigits(args, out, err, terminal, ntt::ThisProcessor());
}

int RunPiDigits(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool terminal, const ntt::Processor& cpu) {
  std::string error;
  std::optional<Args> a = Parse(args, error);
  if (!a) {
    err << "pi-digits: " << error << "\n" << kUsage;
    return 2;
  }
  if (a->help) {
    out << kUsage;
    return 0;
  }
  return a->verify ? Verify(*a, out, err, terminal) : Compute(*a, cpu, out, err, terminal);
}

}  // namespace pl::digits
