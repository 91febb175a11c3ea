#include "service/index_build.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "progress/progress.h"
#include "service/index_format.h"
#include "service/scratch_memory.h"

namespace pl::service {
namespace {

template <class T>
T* At(char* base, std::uint64_t offset) {
  return reinterpret_cast<T*>(base + offset);
}

// Runs fn(t) on `threads` threads, t = 0..threads-1; thread 0 is this one.
template <class Fn>
void OnThreads(int threads, Fn fn) {
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(fn, t);
  fn(0);
  for (auto& th : pool) th.join();
}

// The weights of the build's stages in the progress bar, measured on a
// billion digits.
constexpr double kWValidate = 0.02, kWCount = 0.08, kWScatter = 0.70, kWDerive = 0.01;  // the rest: writing

Progress BarFor(const IndexOptions& options) {
  if (!options.progress) return Progress::Silent();
  return Progress(*options.progress, options.terminal, {{"building index", 1}});
}

// The build's progress bar (one phase, the stages' weights added up), and
// how long each stage took, shown after the bar ("index stages: check 0.7 s,
// count buckets 4.3 s, ...").
class BuildMeter {
 public:
  explicit BuildMeter(const IndexOptions& options)
      : progress_(options.progress), bar_(BarFor(options)), stage_start_(std::chrono::steady_clock::now()) {
    bar_.Begin(0);
  }

  // The stage under way, of weight `weight`, is `fraction` done. Called from
  // one thread.
  void Within(double weight, double fraction) { bar_.Set(0, base_ + weight * fraction); }

  // The stage `name`, of weight `weight`, is done.
  void Finished(const char* name, double weight) {
    base_ += weight;
    bar_.Set(0, base_);
    const auto now = std::chrono::steady_clock::now();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%s %.1f s", stages_.empty() ? "" : ", ", name,
                  std::chrono::duration<double>(now - stage_start_).count());
    stages_ += buf;
    stage_start_ = now;
  }

  // Ends the bar and prints the stages' times.
  void Done() {
    bar_.Done();
    if (progress_) *progress_ << "index stages: " << stages_ << "\n" << std::flush;
  }

 private:
  std::ostream* progress_;
  Progress bar_;
  double base_ = 0;
  std::string stages_;
  std::chrono::steady_clock::time_point stage_start_;
};

// One build, in its stages: check the digits; count the positions of each
// bucket; stage every position in its bucket; sort each bucket into its
// posting groups, filling the longest tables; derive the shorter tables;
// write the file.
//
// The postings are the even positions sorted by their K-digit key, ascending
// within each key's group, made in two cache-friendly passes: first into one
// of 1000 buckets by the key's leading digits (1000 sequential streams), with
// the rest of the key beside each position; then, bucket by bucket, a
// counting sort into the groups of that bucket, which span a few megabytes.
// Thread t takes a contiguous run of positions, and in every bucket its
// positions follow those of the threads before it.
class Builder {
 public:
  Builder(const digits::DigitsFile& file, std::uint64_t checksum, const IndexOptions& options)
      : file_(file),
        d_(file.digits()),
        n_(d_.size()),
        threads_(std::max(1, options.threads)),
        meter_(options),
        h_(HeaderFor(file, checksum)),
        T_(static_cast<int>(h_.table_depth)),
        K_(static_cast<int>(h_.key_len)),
        keys_(Pow10(K_)),
        m_(h_.posting_count),
        buckets_(Pow10(std::min(K_, 3))),
        per_bucket_(Pow10(K_ - std::min(K_, 3))) {}

  bool Run(const std::string& index_path, std::string& error) {
    if (!file_.Validate(threads_, error)) return false;
    meter_.Finished("check", kWValidate);
    // Built in memory, then written out in one sequential pass: writes into
    // a file map would fault again on every page the kernel has written back
    // in the meantime. Every pass below reads and writes in a few streams, or
    // within a few megabytes, so small pages serve as well as huge ones.
    auto out = ScratchMemory::Allocate(h_.total_size, error);
    if (!out) return false;
    out_ = std::move(*out);
    CountBuckets();
    meter_.Finished("count buckets", kWCount);
    if (!StagePositions(error)) return false;
    SortBuckets();
    staged_ = ScratchMemory();
    meter_.Finished("postings and longest table", kWScatter);
    DeriveShorterTables();
    top_count_ = ScratchMemory();
    meter_.Finished("shorter tables", kWDerive);
    if (!WriteOut(index_path, error)) return false;
    meter_.Done();
    return true;
  }

 private:
  // The first position of thread t's run (positions are even starts / 2).
  std::uint64_t From(int t) const {
    return m_ * static_cast<std::uint64_t>(t) / static_cast<std::uint64_t>(threads_);
  }
  // How far through its run thread t is at position i.
  double Share(std::uint64_t i, int t) const {
    const std::uint64_t from = From(t), to = From(t + 1);
    return to > from ? static_cast<double>(i - from) / static_cast<double>(to - from) : 1.0;
  }

  // Counts the positions of each bucket, per thread; then turns the counts
  // into each thread's first slot in each bucket, and the buckets' starts.
  void CountBuckets() {
    const char* d = d_.data();
    const int K = K_;
    const std::uint64_t per_bucket = per_bucket_;
    bucket_next_.assign(static_cast<std::size_t>(threads_), std::vector<std::uint64_t>(buckets_, 0));
    OnThreads(threads_, [&](int t) {
      std::uint64_t* c = bucket_next_[static_cast<std::size_t>(t)].data();
      const std::uint64_t to = From(t + 1);
      for (std::uint64_t i = From(t); i < to; ++i) {
        ++c[Value(d + 2 * i, K) / per_bucket];
        if (t == 0 && (i & 0xFFFFF) == 0) meter_.Within(kWCount, Share(i, t));
      }
    });
    bucket_start_.assign(buckets_ + 1, 0);
    std::uint64_t run = 0;
    for (std::uint64_t b = 0; b < buckets_; ++b) {
      bucket_start_[b] = run;
      for (int t = 0; t < threads_; ++t) {
        const std::uint64_t c = bucket_next_[static_cast<std::size_t>(t)][b];
        bucket_next_[static_cast<std::size_t>(t)][b] = run;  // becomes thread t's next slot
        run += c;
      }
    }
    bucket_start_[buckets_] = run;
  }

  // Length T = K + 1 comes out of the same passes: a T-digit string at an
  // even start p is p's key and the digit after it; at an odd start p-1, the
  // digit before and the key of p. Both digits are read in this sequential
  // pass and carried beside the position, so the tables are written bucket
  // by bucket, never read at random.
  //
  // A staged entry: bits 0-31 the position, 32-35 the digit after its key
  // (15: none), 36-39 the digit before it (15: none), 40- the key's digits
  // after the bucket's.
  bool StagePositions(std::string& error) {
    auto top_count = ScratchMemory::Allocate(Pow10(T_) * 4, error);
    if (!top_count) return false;
    top_count_ = std::move(*top_count);
    auto staged = ScratchMemory::Allocate(m_ * 8, error);
    if (!staged) return false;
    staged_ = std::move(*staged);

    const std::string_view d = d_;
    const std::uint64_t n = n_;
    const int K = K_;
    const std::uint64_t per_bucket = per_bucket_;
    std::uint64_t* staged_at = reinterpret_cast<std::uint64_t*>(staged_.data());
    OnThreads(threads_, [&](int t) {
      std::uint64_t* next = bucket_next_[static_cast<std::size_t>(t)].data();
      const std::uint64_t to = From(t + 1);
      for (std::uint64_t i = From(t); i < to; ++i) {
        const std::uint64_t p = 2 * i;
        const std::uint64_t key = Value(d.data() + p, K);
        const std::uint64_t after = p + K < n ? static_cast<std::uint64_t>(d[p + K] - '0') : kNoDigit;
        const std::uint64_t before = p > 0 ? static_cast<std::uint64_t>(d[p - 1] - '0') : kNoDigit;
        staged_at[next[key / per_bucket]++] = (key % per_bucket) << 40 | before << 36 | after << 32 | p;
        if (t == 0 && (i & 0xFFFFF) == 0) meter_.Within(kWScatter, Share(i, t) / 2);
      }
    });
    return true;
  }

  // Sorts each bucket into its groups by a counting sort, writing the
  // postings and the group starts, and fills the T-digit tables. Each thread
  // owns a range of buckets, and with it the entries that either kind of
  // start writes; the odd starts come in a pass of their own, since an odd
  // and an even start of two threads may meet in one entry.
  void SortBuckets() {
    char* o = out_.data();
    const std::uint64_t keys = keys_;
    const std::uint64_t buckets = buckets_;
    const std::uint64_t per_bucket = per_bucket_;
    const std::uint64_t* staged = reinterpret_cast<const std::uint64_t*>(staged_.data());
    std::uint32_t* top_count = reinterpret_cast<std::uint32_t*>(top_count_.data());
    std::uint32_t* top_first = At<std::uint32_t>(o, h_.first_at[T_]);
    std::uint32_t* groups = At<std::uint32_t>(o, h_.groups_at);
    std::uint32_t* postings = At<std::uint32_t>(o, h_.postings_at);
    groups[keys] = static_cast<std::uint32_t>(m_);
    for (int odd = 0; odd < 2; ++odd) {
      OnThreads(threads_, [&](int t) {
        const std::uint64_t b_from = buckets * static_cast<std::uint64_t>(t) / static_cast<std::uint64_t>(threads_);
        const std::uint64_t b_to = buckets * static_cast<std::uint64_t>(t + 1) / static_cast<std::uint64_t>(threads_);
        std::vector<std::uint32_t> next(static_cast<std::size_t>(per_bucket));
        for (std::uint64_t b = b_from; b < b_to; ++b) {
          const std::uint64_t start = bucket_start_[b], end = bucket_start_[b + 1];
          if (!odd) {
            // The bucket's groups: counted, then laid out one after another.
            std::fill(next.begin(), next.end(), 0);
            for (std::uint64_t j = start; j < end; ++j) ++next[staged[j] >> 40];
            std::uint64_t at = start;
            for (std::uint64_t k = 0; k < per_bucket; ++k) {
              const std::uint32_t c = next[k];
              groups[b * per_bucket + k] = static_cast<std::uint32_t>(at);
              next[k] = static_cast<std::uint32_t>(at);
              at += c;
            }
          }
          for (std::uint64_t j = start; j < end; ++j) {
            const std::uint64_t e = staged[j];
            const std::uint64_t low = e >> 40;
            const std::uint64_t k = b * per_bucket + low;
            const std::uint32_t p = static_cast<std::uint32_t>(e);
            if (!odd) {
              postings[next[low]++] = p;
              const std::uint64_t after = (e >> 32) & 15;
              if (after != kNoDigit) {
                const std::uint64_t v = k * 10 + after;
                if (top_count[v]++ == 0) top_first[v] = p + 1;
              }
            } else {
              const std::uint64_t before = (e >> 36) & 15;
              if (before != kNoDigit) {
                const std::uint64_t v = before * keys + k;
                ++top_count[v];
                if (top_first[v] == 0 || top_first[v] > p) top_first[v] = p;  // the place of p-1
              }
            }
          }
          if (t == 0)
            meter_.Within(kWScatter, (1 + (odd + static_cast<double>(b - b_from) / static_cast<double>(b_to - b_from)) / 2) / 2);
        }
      });
    }
  }

  // Shorter lengths from longer ones: every occurrence of an L-digit string
  // but the one that ends the digits is the start of an (L+1)-digit one.
  void DeriveShorterTables() {
    char* o = out_.data();
    const std::string_view d = d_;
    const std::uint64_t n = n_;
    const int T = T_;
    const std::uint64_t top_keys = Pow10(T);
    const std::uint32_t* upper_count = reinterpret_cast<const std::uint32_t*>(top_count_.data());
    for (int len = T - 1; len >= 1; --len) {
      const std::uint64_t len_keys = Pow10(len);
      std::uint32_t* first = At<std::uint32_t>(o, h_.first_at[len]);
      std::uint32_t* count = At<std::uint32_t>(o, h_.count_at[len]);
      const std::uint32_t* upper_first = At<std::uint32_t>(o, h_.first_at[len + 1]);
      for (std::uint64_t v = 0; v < len_keys; ++v) {
        std::uint32_t f = 0;
        std::uint64_t c = 0;
        for (std::uint64_t e = v * 10; e < v * 10 + 10; ++e) {
          if (upper_first[e] != 0 && (f == 0 || upper_first[e] < f)) f = upper_first[e];
          c += upper_count[e];
        }
        first[v] = f;
        count[v] = static_cast<std::uint32_t>(c);
      }
      if (n >= static_cast<std::uint64_t>(len)) {
        const std::uint64_t s = n - len;
        const std::uint32_t v = Value(d.data() + s, len);
        count[v] += 1;
        if (first[v] == 0 || first[v] > s + 1) first[v] = static_cast<std::uint32_t>(s + 1);
      }
      if (len == T - 1) {
        std::uint8_t* top = At<std::uint8_t>(o, h_.count_at[T]);
        for (std::uint64_t v = 0; v < top_keys; ++v) top[v] = static_cast<std::uint8_t>(std::min<std::uint32_t>(upper_count[v], 255));
      }
      upper_count = count;
    }
  }

  // The header in front, the whole file to a temporary name, flushed, then
  // renamed over `index_path`.
  bool WriteOut(const std::string& index_path, std::string& error) {
    std::memcpy(out_.data(), &h_, sizeof h_);
    const std::string tmp = index_path + ".tmp." + std::to_string(getpid());
    if (!WriteFileDurably(tmp, out_.view(), error)) {
      unlink(tmp.c_str());
      return false;
    }
    out_ = ScratchMemory();
    meter_.Finished("write", 0);
    if (rename(tmp.c_str(), index_path.c_str()) != 0) {
      error = "cannot move the new index into place at " + index_path + ": " + std::strerror(errno);
      unlink(tmp.c_str());
      return false;
    }
    return true;
  }

  static constexpr std::uint64_t kNoDigit = 15;

  const digits::DigitsFile& file_;
  const std::string_view d_;
  const std::uint64_t n_;
  const int threads_;
  BuildMeter meter_;
  const Header h_;
  const int T_;
  const int K_;
  const std::uint64_t keys_;        // 10^K posting keys
  const std::uint64_t m_;           // postings
  const std::uint64_t buckets_;     // by the key's first (up to) three digits
  const std::uint64_t per_bucket_;  // keys in one bucket
  ScratchMemory out_;               // the whole file, header first
  ScratchMemory top_count_;         // counts of the T-digit strings, 32-bit
  ScratchMemory staged_;            // the staged entries, bucket by bucket
  std::vector<std::vector<std::uint64_t>> bucket_next_;  // [thread][bucket]: its next slot
  std::vector<std::uint64_t> bucket_start_;              // buckets + 1 starts into staged_
};

}  // namespace

bool BuildIndex(const digits::DigitsFile& file, std::uint64_t checksum, const std::string& index_path,
                const IndexOptions& options, std::string& error) {
  Builder builder(file, checksum, options);
  return builder.Run(index_path, error);
}

}  // namespace pl::service
