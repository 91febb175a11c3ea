// pi_index.h: the index that answers every digit-string query over the
// digits file in microseconds.
//
//   std::string error;
//   auto index = pl::service::PiIndex::Open("pi-digits.txt", "pi-digits.txt.idx", {}, error);
//   std::uint64_t place = index->FindFirst("926");        // 5
//   std::uint64_t next = index->FindFirst("926", place);  // the next place after 5
//   std::uint64_t times = index->Count("926");
//   std::uint64_t k = index->Before("926", next).count + 1;  // 2: the second occurrence
//
// Places count from 1, the first digit after the decimal point; 0 means "not
// found". A match counts only when it lies wholly within the N digits of the
// file. Occurrences may overlap ("11" occurs twice in "111").
//
// How: tables of the first place and the count of every string of up to T
// digits, and postings of every even position by the K = T - 1 digits that
// start there (index_format.h). A string of more than K digits that occurs
// at 0-based q is found exactly once through the postings, at the even
// p = q + (q mod 2), under the key of its digits [j, j+K) with j = q mod 2;
// a second key two digits further on narrows the candidates before the
// digits themselves are compared. Later occurrences of short strings come
// from the groups of every key that holds the string at offset 0 or 1, or
// from a scan when the string is short enough to be frequent. The
// occurrences before a place (Before) come from the checkpoint counts for
// the shortest strings, from the posting groups for the others.
//
// The index file (by default beside the digits file) is built
// (index_build.h) when it is missing, does not match the digits, or is
// damaged (its checksums, index_format.h). The digits are checked against
// their manifest when one lies beside them (digits/digits_file.h). The
// queries stay within the mapped files whatever the files hold, so a page
// of the index lost under the service (live_data.h) gives a wrong answer
// that is thrown away, never a read elsewhere: the group starts are a
// checked copy, and every other value read from the files is checked
// against N before it is used as a place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digits/digits_file.h"
#include "digits/mapped_file.h"
#include "service/index_build.h"
#include "service/index_format.h"

namespace pl::service {

// The occurrences of a string that begin before a place: how many, and the
// place of the last of them (0 when there is none).
struct Preceding {
  std::uint64_t count = 0;
  std::uint64_t last = 0;
};

// Why PiIndex::Open failed, which the program's exit code tells.
enum class OpenFailure {
  kNone,
  kFiles,    // the digits cannot be read, are not digits or not those of their manifest; the index cannot be read
  kRefused,  // refused before any work: an index path that is not the index's to write, a memory bound too small
  kBuild,    // the index could not be built: the folder cannot be written or lacks the room, the build failed
};

class PiIndex {
 public:
  // Maps the digits file and the index beside it, building the index first
  // when it is missing, does not match the digits or is damaged (one builder
  // at a time; a second waits and then uses the first one's index). On
  // failure returns nullopt, sets `error` to a sentence that says what is
  // wrong and `failure` (when given) to its kind.
  static std::optional<PiIndex> Open(const std::string& digits_path, const std::string& index_path,
                                     const IndexOptions& options, std::string& error,
                                     OpenFailure* failure = nullptr);

  // Where the index of a digits file lies by default: beside it, ".idx" added.
  static std::string DefaultPath(const std::string& digits_path) { return digits_path + ".idx"; }

  // True when Open had to build the index (missing, stale or forced).
  bool built() const { return built_; }
  // Why it was built ("there is no index yet", "the digits file has
  // changed since the index was built", "the index is damaged: ..."), or empty.
  const std::string& build_reason() const { return build_reason_; }
  // What else Open has to say: a digits file without a manifest, an index
  // that another process built meanwhile, temporaries of dead builders removed.
  const std::vector<std::string>& notes() const { return notes_; }

  // The files as mapped (for their identity, a lease, the pages to warm).
  const digits::DigitsFile& digits_file() const { return digits_file_; }
  const digits::MappedFile& index_file() const { return index_file_; }

  std::uint64_t size() const { return n_; }
  std::string_view digits() const { return digits_; }
  // The bytes of the mapped index file (for reading them in ahead of use).
  std::string_view index_bytes() const { return index_file_.view(); }
  IndexShape shape() const { return {t_, k_, c_, block_shift_}; }

  // The first place greater than `after` at which `digits` begins and lies
  // wholly within the N digits; 0 when there is none. `digits` must be a
  // non-empty string of the characters 0-9 (the caller checks its form).
  std::uint64_t FindFirst(std::string_view digits, std::uint64_t after = 0) const;
  // How many times `digits` occurs within the N digits, overlaps included.
  std::uint64_t Count(std::string_view digits) const;

  // The occurrences of `digits` that begin before `place` (at places
  // 1..place-1) and lie wholly within the N digits: how many, and where the
  // last of them is. The one at `place` is occurrence count + 1. Bounded
  // work whatever the string and the place, L its length:
  //  - none before the string's first place (a table read for L <= T);
  //  - L <= C (the checkpoint length): the count at the checkpoint on the
  //    nearer side of the place, and a scan of the at most B / 2 digits
  //    between them (digit_scan.h); the last by a scan back from the place
  //    through its block, or, when none lies there, through the block that
  //    the checkpoints say holds it;
  //  - C < L <= K: in each posting group whose key holds the string at
  //    offset 0 or 1 (2 x 10^(K-L) of them, at most 200), one binary search
  //    for the place; for L = K the groups with the string at offset 1 hold
  //    all but its last digit, which is compared for each entry before the
  //    place (at most a group, about 50 entries for any N); the last K - 1
  //    starts, beyond every key, compared directly;
  //  - L > K: the candidates of its two posting groups before the place,
  //    each compared (at most the work of Count).
  // With `checkpoint_len` below C the strings longer than it and at most K
  // digits long are counted in their groups (for tests).
  Preceding Before(std::string_view digits, std::uint64_t place, int checkpoint_len = kMaxCheckpointLen) const;

  // Up to `count` digits starting at `place` (from 1); fewer at the end,
  // empty when `place` is outside 1..N.
  std::string_view DigitsAt(std::uint64_t place, std::uint64_t count) const;

 private:
  PiIndex() = default;
  bool Map(std::string& error);
  std::string Usable(const std::string& index_path, const Header& want, int threads);
  std::uint64_t PostingFind(std::string_view q, std::uint64_t s_min) const;
  std::uint64_t PostingCount(std::string_view q) const;
  std::uint64_t ShortFind(std::string_view q, std::uint64_t s_min) const;
  Preceding CheckpointBefore(std::string_view q, std::uint64_t end) const;
  Preceding GroupBefore(std::string_view q, std::uint64_t end) const;
  Preceding PostingBefore(std::string_view q, std::uint64_t end) const;
  template <class Visit>
  void ForEachCandidate(std::string_view q, int j, std::uint64_t p_min, Visit visit) const;

  digits::DigitsFile digits_file_;
  digits::MappedFile index_file_;
  std::string_view digits_;
  std::uint64_t n_ = 0;
  int t_ = 0;
  int k_ = 0;
  const std::uint32_t* first_[9] = {};
  const std::uint32_t* count_[9] = {};  // lengths 1..T-1
  const std::uint8_t* count_top_ = nullptr;
  const std::uint32_t* groups_ = nullptr;  // 10^K + 1 starts into postings_, in group_starts_
  const std::uint32_t* postings_ = nullptr;
  int c_ = 0;                // checkpoint length
  int block_shift_ = 0;      // B = 2^block_shift_
  std::uint64_t blocks_ = 0;  // checkpoints per string
  const std::uint32_t* checkpoints_ = nullptr;
  // The group starts, copied from the index when it is mapped and checked
  // to rise to the number of postings: whatever happens to the file under
  // the service, a group never reaches outside the postings. (40 MB for a
  // billion digits; the queries need no check of their own.)
  std::vector<std::uint32_t> group_starts_;
  bool built_ = false;
  std::string build_reason_;
  std::vector<std::string> notes_;
};

}  // namespace pl::service
