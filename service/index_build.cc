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

#include "digits/checksum.h"
#include "progress/progress.h"
#include "service/index_file.h"
#include "service/index_format.h"
#include "service/scratch_memory.h"

namespace pl::service {
namespace {

// What the build holds besides what the plan counts: the program, its heap
// and stacks, the progress bar, the buckets' counters.
constexpr std::uint64_t kSlack = std::uint64_t{48} << 20;

// The digits that a scan holds at once: each thread gives back what it has
// read every kReleaseWindow bytes.
std::uint64_t DigitsWindow(std::uint64_t n, int threads) {
  return std::min<std::uint64_t>(n, 2 * kReleaseWindow * static_cast<std::uint64_t>(threads));
}

// The buckets: by the key's first (up to) three digits.
std::uint64_t BucketsFor(int key_len) { return Pow10(std::min(key_len, 3)); }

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
constexpr double kWValidate = 0.03, kWCount = 0.08, kWCheckpoints = 0.02, kWPostings = 0.78,
                 kWDerive = 0.01;  // the rest: writing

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
  void Finished(const std::string& name, double weight) {
    base_ += weight;
    bar_.Set(0, base_);
    const auto now = std::chrono::steady_clock::now();
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%s %.1f s", stages_.empty() ? "" : ", ", name.c_str(),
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
// bucket; count the checkpoints (and write them); then, a range of buckets
// at a time, stage every position of the
// range in its bucket, sort each bucket into its posting groups (filling
// the T-digit tables) and write the range's postings; derive the shorter
// tables; write the tables and the header.
//
// The postings are the even positions sorted by their K-digit key, ascending
// within each key's group, made in two cache-friendly passes: first into one
// of 1000 buckets by the key's leading digits (1000 sequential streams), with
// the rest of the key beside each position; then, bucket by bucket, a
// counting sort into the groups of that bucket, which span a few megabytes.
// Thread t takes a contiguous run of positions, and in every bucket its
// positions follow those of the threads before it. A range holds whole
// buckets, so the postings of a range are one contiguous part of the file.
class Builder {
 public:
  Builder(const digits::DigitsFile& file, std::uint64_t checksum, const IndexOptions& options, const BuildPlan& plan)
      : d_(file.digits()),
        n_(d_.size()),
        file_(file),
        threads_(std::max(1, options.threads)),
        plan_(plan),
        meter_(options),
        h_(HeaderFor(file, checksum, ShapeOf(file.count(), options))),
        T_(static_cast<int>(h_.table_depth)),
        K_(static_cast<int>(h_.key_len)),
        keys_(Pow10(K_)),
        m_(h_.posting_count),
        buckets_(BucketsFor(K_)),
        per_bucket_(Pow10(K_ - std::min(K_, 3))) {}

  bool Run(int fd, std::string& error) {
    fd_ = fd;
    if (!file_.Validate(threads_, error)) return false;
    ReleasePages(d_);
    meter_.Finished("check", kWValidate);
    CountBuckets();
    meter_.Finished("count buckets", kWCount);
    if (!MakeCheckpoints(error)) return false;
    meter_.Finished("checkpoints", kWCheckpoints);
    std::vector<std::uint64_t> cuts;  // the ranges: buckets [cuts[r], cuts[r+1])
    if (!CutRanges(cuts, error)) return false;
    if (!AllocateTables(error)) return false;
    if (!MakePostings(cuts, error)) return false;
    meter_.Finished("postings and longest table (" + std::to_string(cuts.size() - 1) +
                        (cuts.size() == 2 ? " range)" : " ranges)"),
                    kWPostings);
    DeriveShorterTables();
    top_count_ = ScratchMemory();
    meter_.Finished("shorter tables", kWDerive);
    if (!WriteTables(error)) return false;
    meter_.Finished("write", 0);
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

  // Gives back the digits that thread t has read up to position i, every
  // kReleaseWindow bytes (and all of its run when `all`).
  void ReleaseRead(int t, std::uint64_t i, std::uint64_t& released, bool all) const {
    const std::uint64_t upto = all ? std::min(n_, 2 * i + K_ + 1) : 2 * i;
    const std::uint64_t from = std::max(released, 2 * From(t));
    if (upto < from + (all ? 0 : kReleaseWindow)) return;
    ReleasePages(d_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(upto - from)));
    released = upto;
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
      std::uint64_t released = 0;
      for (std::uint64_t i = From(t); i < to; ++i) {
        ++c[Value(d + 2 * i, K) / per_bucket];
        if ((i & 0xFFFFF) == 0) {
          ReleaseRead(t, i, released, false);
          if (t == 0) meter_.Within(kWCount, Share(i, t));
        }
      }
      ReleaseRead(t, to, released, true);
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

  // The checkpoint counts, made and written before the postings and let go:
  // thread t takes a run of blocks. In each block it counts the C-digit
  // strings that start there (a rolling value, one increment a start),
  // derives the shorter lengths from them (an L-digit string starts
  // wherever one of its ten extensions does, but at the last C - L starts
  // of the digits, which are counted on their own), and puts the block's
  // counts into its column. Then each string's columns become running
  // sums: the occurrences that start before each checkpoint.
  bool MakeCheckpoints(std::string& error) {
    const int C = static_cast<int>(h_.checkpoint_len);
    const int shift = static_cast<int>(h_.block_shift);
    const std::uint64_t blocks = h_.checkpoint_blocks;
    const std::uint64_t strings = CheckpointRow(C + 1, 1);
    auto table = ScratchMemory::Allocate(strings * blocks * 4, error);
    if (!table) return false;
    std::uint32_t* columns = reinterpret_cast<std::uint32_t*>(table->data());
    const char* d = d_.data();
    const std::uint64_t n = n_;
    const std::uint64_t top = Pow10(C - 1);  // the weight of a C-digit value's first digit
    // Starts before this one have all C digits within the file.
    const std::uint64_t whole_end = n >= static_cast<std::uint64_t>(C) ? n - C + 1 : 0;
    OnThreads(threads_, [&](int t) {
      const std::uint64_t b_from = blocks * static_cast<std::uint64_t>(t) / static_cast<std::uint64_t>(threads_);
      const std::uint64_t b_to = blocks * static_cast<std::uint64_t>(t + 1) / static_cast<std::uint64_t>(threads_);
      std::vector<std::uint32_t> counts(static_cast<std::size_t>(strings));  // one block's, every length
      std::uint64_t released = b_from << shift;
      for (std::uint64_t b = b_from; b < b_to; ++b) {
        const std::uint64_t from = b << shift, to = std::min(n, (b + 1) << shift);
        std::fill(counts.begin(), counts.end(), 0);
        std::uint32_t* longest = counts.data() + CheckpointRow(C, 1);
        if (from < whole_end) {
          std::uint64_t v = Value(d + from, C);
          ++longest[v];
          for (std::uint64_t s = from + 1; s < std::min(to, whole_end); ++s) {
            v = (v - static_cast<std::uint64_t>(d[s - 1] - '0') * top) * 10 + static_cast<std::uint64_t>(d[s + C - 1] - '0');
            ++longest[v];
          }
        }
        for (int len = C - 1; len >= 1; --len) {
          std::uint32_t* shorter = counts.data() + CheckpointRow(len, 1);
          const std::uint32_t* longer = counts.data() + CheckpointRow(len + 1, 1);
          for (std::uint64_t v = 0; v < Pow10(len); ++v) {
            std::uint32_t c = 0;
            for (std::uint64_t x = 0; x < 10; ++x) c += longer[v * 10 + x];
            shorter[v] = c;
          }
        }
        for (std::uint64_t s = std::max(from, whole_end); s < to; ++s) {
          for (int len = 1; len < C && s + static_cast<std::uint64_t>(len) <= n; ++len)
            ++counts[CheckpointRow(len, 1) + Value(d + s, len)];
        }
        for (std::uint64_t e = 0; e < strings; ++e) columns[e * blocks + b] = counts[e];
        if (to - released >= kReleaseWindow || b + 1 == b_to) {
          ReleasePages(d_.substr(static_cast<std::size_t>(released), static_cast<std::size_t>(to - released)));
          released = to;
        }
        if (t == 0) meter_.Within(kWCheckpoints, static_cast<double>(b + 1 - b_from) / static_cast<double>(b_to - b_from));
      }
    });
    for (std::uint64_t e = 0; e < strings; ++e) {
      std::uint32_t run = 0;
      for (std::uint32_t* c = columns + e * blocks; c != columns + (e + 1) * blocks; ++c) {
        const std::uint32_t here = *c;
        *c = run;
        run += here;
      }
    }
    h_.checkpoints_sum = digits::Checksum64(table->view(), threads_);
    return WriteAt(fd_, table->view(), h_.checkpoints_at, "the new index", error);
  }

  // Cuts the buckets into ranges of at most plan_.range_positions
  // positions, each as large as it can be.
  bool CutRanges(std::vector<std::uint64_t>& cuts, std::string& error) const {
    const std::uint64_t cap = std::max<std::uint64_t>(plan_.range_positions, 1);
    cuts.assign(1, 0);
    std::uint64_t largest = 0;
    for (std::uint64_t b = 0; b < buckets_; ++b) {
      const std::uint64_t size = bucket_start_[b + 1] - bucket_start_[b];
      largest = std::max(largest, size);
      if (b > cuts.back() && bucket_start_[b + 1] - bucket_start_[cuts.back()] > cap) cuts.push_back(b);
    }
    cuts.push_back(buckets_);
    if (largest > cap) {
      error = "the digits are too uneven for the memory bound: " + std::to_string(largest) +
              " positions start with the same three digits, and a bucket is built whole; a build needs at least " +
              std::to_string((plan_.peak + (largest - cap) * kBytesPerStagedPosition + (1 << 20) - 1) >> 20) +
              " MiB (--build-memory)";
      return false;
    }
    return true;
  }

  // The tables as they lie in the file (header and every table, up to the
  // group starts: a page counts only once written), the 32-bit counts of
  // the T-digit strings, and the group starts.
  bool AllocateTables(std::string& error) {
    auto tables = ScratchMemory::Allocate(h_.groups_at, error);
    if (!tables) return false;
    tables_ = std::move(*tables);
    auto top_count = ScratchMemory::Allocate(Pow10(T_) * 4, error);
    if (!top_count) return false;
    top_count_ = std::move(*top_count);
    auto groups = ScratchMemory::Allocate((keys_ + 1) * 4, error);
    if (!groups) return false;
    groups_ = std::move(*groups);
    reinterpret_cast<std::uint32_t*>(groups_.data())[keys_] = static_cast<std::uint32_t>(m_);
    return true;
  }

  // The postings, a range of buckets at a time: staged, sorted, written.
  bool MakePostings(const std::vector<std::uint64_t>& cuts, std::string& error) {
    std::uint64_t most = 0;
    for (std::size_t r = 0; r + 1 < cuts.size(); ++r)
      most = std::max(most, bucket_start_[cuts[r + 1]] - bucket_start_[cuts[r]]);
    auto staged = ScratchMemory::Allocate(most * 8, error);
    if (!staged) return false;
    staged_ = std::move(*staged);
    auto postings = ScratchMemory::Allocate(most * 4, error);
    if (!postings) return false;
    postings_ = std::move(*postings);
    digits::Checksum64Stream sum(m_ * 4);
    const double ranges = static_cast<double>(cuts.size() - 1);
    for (std::size_t r = 0; r + 1 < cuts.size(); ++r) {
      range_ = {cuts[r], cuts[r + 1], static_cast<double>(r) / ranges, 1 / ranges};
      StagePositions();
      SortBuckets();
      const std::uint64_t first = bucket_start_[range_.from], count = bucket_start_[range_.to] - first;
      const std::string_view bytes = postings_.view().substr(0, static_cast<std::size_t>(count * 4));
      sum.Add(bytes, threads_);
      if (!WriteAt(fd_, bytes, h_.postings_at + first * 4, "the new index", error)) return false;
    }
    h_.postings_sum = sum.Finish();
    staged_ = ScratchMemory();
    postings_ = ScratchMemory();
    return true;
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
  void StagePositions() {
    const std::string_view d = d_;
    const std::uint64_t n = n_;
    const int K = K_;
    const int lead = std::min(K_, 3);
    const std::uint64_t per_bucket = per_bucket_;
    const std::uint64_t lo = range_.from, width = range_.to - range_.from;
    const bool whole = width == buckets_;
    const std::uint64_t base = bucket_start_[lo];
    std::uint64_t* staged_at = reinterpret_cast<std::uint64_t*>(staged_.data());
    OnThreads(threads_, [&](int t) {
      std::uint64_t* next = bucket_next_[static_cast<std::size_t>(t)].data();
      const std::uint64_t to = From(t + 1);
      std::uint64_t released = 0;
      for (std::uint64_t i = From(t); i < to; ++i) {
        const std::uint64_t p = 2 * i;
        if ((i & 0xFFFFF) == 0) {
          ReleaseRead(t, i, released, false);
          if (t == 0) meter_.Within(kWPostings, range_.done + range_.share * Share(i, t) / 2);
        }
        if (!whole && Value(d.data() + p, lead) - lo >= width) continue;  // another range's bucket
        const std::uint64_t key = Value(d.data() + p, K);
        const std::uint64_t after = p + K < n ? static_cast<std::uint64_t>(d[p + K] - '0') : kNoDigit;
        const std::uint64_t before = p > 0 ? static_cast<std::uint64_t>(d[p - 1] - '0') : kNoDigit;
        staged_at[next[key / per_bucket]++ - base] = (key % per_bucket) << 40 | before << 36 | after << 32 | p;
      }
      ReleaseRead(t, to, released, true);
    });
  }

  // Sorts each bucket of the range into its groups by a counting sort,
  // writing the postings and the group starts, and fills the T-digit
  // tables. Each thread owns a run of buckets, and with it the entries that
  // either kind of start writes; the odd starts come in a pass of their own,
  // since an odd and an even start of two threads may meet in one entry.
  void SortBuckets() {
    const std::uint64_t keys = keys_;
    const std::uint64_t per_bucket = per_bucket_;
    const std::uint64_t base = bucket_start_[range_.from];
    const std::uint64_t* staged = reinterpret_cast<const std::uint64_t*>(staged_.data());
    std::uint32_t* top_count = reinterpret_cast<std::uint32_t*>(top_count_.data());
    std::uint32_t* top_first = At<std::uint32_t>(tables_.data(), h_.first_at[T_]);
    std::uint32_t* groups = reinterpret_cast<std::uint32_t*>(groups_.data());
    std::uint32_t* postings = reinterpret_cast<std::uint32_t*>(postings_.data());
    const std::uint64_t width = range_.to - range_.from;
    for (int odd = 0; odd < 2; ++odd) {
      OnThreads(threads_, [&](int t) {
        const std::uint64_t b_from = range_.from + width * static_cast<std::uint64_t>(t) / static_cast<std::uint64_t>(threads_);
        const std::uint64_t b_to = range_.from + width * static_cast<std::uint64_t>(t + 1) / static_cast<std::uint64_t>(threads_);
        std::vector<std::uint32_t> next(static_cast<std::size_t>(per_bucket));
        for (std::uint64_t b = b_from; b < b_to; ++b) {
          const std::uint64_t start = bucket_start_[b] - base, end = bucket_start_[b + 1] - base;
          if (!odd) {
            // The bucket's groups: counted, then laid out one after another.
            std::fill(next.begin(), next.end(), 0);
            for (std::uint64_t j = start; j < end; ++j) ++next[staged[j] >> 40];
            std::uint64_t at = start;
            for (std::uint64_t k = 0; k < per_bucket; ++k) {
              const std::uint32_t c = next[k];
              groups[b * per_bucket + k] = static_cast<std::uint32_t>(at + base);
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
                ++top_count[v];
                if (top_first[v] == 0 || top_first[v] > p + 1) top_first[v] = p + 1;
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
          if (t == 0 && b_to > b_from) {
            const double sorted = (odd + static_cast<double>(b + 1 - b_from) / static_cast<double>(b_to - b_from)) / 2;
            meter_.Within(kWPostings, range_.done + range_.share * (1 + sorted) / 2);
          }
        }
      });
    }
  }

  // Shorter lengths from longer ones: every occurrence of an L-digit string
  // but the one that ends the digits is the start of an (L+1)-digit one.
  void DeriveShorterTables() {
    char* o = tables_.data();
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

  // Every table and the group starts with their checksums, then the header
  // in front, then the whole file flushed to disk.
  bool WriteTables(std::string& error) {
    const std::string_view tables = tables_.view();
    const std::string_view groups = groups_.view();
    for (const Section& s : Sections(h_)) {
      if (s.at == h_.postings_at || s.at == h_.checkpoints_at) continue;  // summed as they were written
      const std::string_view bytes = s.at == h_.groups_at
                                         ? groups
                                         : tables.substr(static_cast<std::size_t>(s.at), static_cast<std::size_t>(s.size));
      SectionSum(h_, s.slot) = digits::Checksum64(bytes, threads_);
    }
    Seal(h_);
    std::memcpy(tables_.data(), &h_, sizeof h_);
    if (!WriteAt(fd_, groups, h_.groups_at, "the new index", error)) return false;
    if (!WriteAt(fd_, tables, 0, "the new index", error)) return false;
    if (fdatasync(fd_) != 0) {
      error = std::string("cannot flush the new index: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  static constexpr std::uint64_t kNoDigit = 15;

  // The range of buckets being built, and how far the postings stage is.
  struct Range {
    std::uint64_t from = 0, to = 0;
    double done = 0, share = 1;
  };

  const std::string_view d_;
  const std::uint64_t n_;
  const digits::DigitsFile& file_;
  const int threads_;
  const BuildPlan plan_;
  BuildMeter meter_;
  Header h_;
  const int T_;
  const int K_;
  const std::uint64_t keys_;        // 10^K posting keys
  const std::uint64_t m_;           // postings
  const std::uint64_t buckets_;     // by the key's first (up to) three digits
  const std::uint64_t per_bucket_;  // keys in one bucket
  int fd_ = -1;
  Range range_;
  ScratchMemory tables_;            // the file's bytes up to the group starts, header first
  ScratchMemory top_count_;         // counts of the T-digit strings, 32-bit
  ScratchMemory groups_;            // the group starts
  ScratchMemory staged_;            // the staged entries of a range, bucket by bucket
  ScratchMemory postings_;          // the postings of a range
  std::vector<std::vector<std::uint64_t>> bucket_next_;  // [thread][bucket]: its next slot
  std::vector<std::uint64_t> bucket_start_;              // buckets + 1 starts into the postings
};

}  // namespace

IndexShape ShapeOf(std::uint64_t n, const IndexOptions& options) {
  IndexShape s = ShapeFor(n);
  if (options.checkpoint_len > 0) s.checkpoint_len = std::min(options.checkpoint_len, kMaxCheckpointLen);
  if (options.block_shift > 0) s.block_shift = std::clamp(options.block_shift, kMinBlockShift, kMaxBlockShift);
  return s;
}

std::optional<BuildPlan> PlanBuild(std::uint64_t n, int threads, std::uint64_t bound, std::uint64_t range_positions,
                                   std::string& error, std::optional<IndexShape> shape) {
  threads = std::max(1, threads);
  const IndexShape s = shape ? *shape : ShapeFor(n);
  BuildPlan plan;
  plan.digits = n;
  const std::uint64_t top = Pow10(s.table_depth);
  const std::uint64_t keys = Pow10(s.key_len);
  plan.tables = top * 4 + top * 4 + (keys + 1) * 4;
  // The shorter tables: first places and counts of lengths 1..T-1, and the
  // one-byte counts of length T.
  std::uint64_t shorter = top;
  for (int len = 1; len < s.table_depth; ++len) shorter += Pow10(len) * 8;
  plan.derived = shorter;
  const std::uint64_t strings = CheckpointRow(s.checkpoint_len + 1, 1);
  plan.checkpoints = strings * CheckpointCount(n, s.block_shift) * 4 + strings * 4 * static_cast<std::uint64_t>(threads);
  const std::uint64_t positions = n >= static_cast<std::uint64_t>(s.key_len) ? (n - s.key_len) / 2 + 1 : 0;
  const std::uint64_t window = DigitsWindow(n, threads);
  const std::uint64_t at_end = plan.tables + plan.derived;
  // Checking every digit; the checkpoints; the last stage.
  const std::uint64_t before = std::max({n, plan.checkpoints + window, at_end});
  const std::uint64_t bucket = (positions + BucketsFor(s.key_len) - 1) / BucketsFor(s.key_len);
  if (range_positions == 0) {
    const std::uint64_t least = kSlack + std::max(before, window + plan.tables + 2 * bucket * kBytesPerStagedPosition);
    if (bound < least) {
      error = "building the index of " + std::to_string(n) + " digits needs at least " +
              std::to_string((least + (1 << 20) - 1) >> 20) + " MiB of memory; the bound is " +
              std::to_string(bound >> 20) + " MiB";
      return std::nullopt;
    }
    range_positions = (bound - kSlack - window - plan.tables) / kBytesPerStagedPosition;
  }
  plan.range_positions = std::max<std::uint64_t>(1, std::min(range_positions, positions));
  plan.peak = kSlack + std::max(before, window + plan.tables + plan.range_positions * kBytesPerStagedPosition);
  return plan;
}

std::uint64_t DefaultBuildMemory(std::uint64_t physical) { return physical / 2; }

std::uint64_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}

bool BuildIndex(const digits::DigitsFile& file, std::uint64_t file_checksum, int fd, const IndexOptions& options,
                std::string& error) {
  const std::uint64_t bound = options.memory_bound ? options.memory_bound : DefaultBuildMemory(PhysicalMemory());
  const auto plan =
      PlanBuild(file.count(), options.threads, bound, options.range_positions, error, ShapeOf(file.count(), options));
  if (!plan) return false;
  Builder builder(file, file_checksum, options, *plan);
  return builder.Run(fd, error);
}

}  // namespace pl::service
