// Numbers that wait on disk while the computation needs their memory: an
// unnamed temporary file beside the digits file.
//
//   pl::digits::SpillFile spill(dir);
//   auto slot = spill.Put(x);   // x's limbs to disk, x = 0
//   ...
//   spill.Take(slot, x);        // back, and the file's space given back
//
// The file has no name (O_TMPFILE; on file systems without it, a name that
// is removed as soon as the file is open), so nothing of it stays behind
// after any exit, a kill included.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace pl::digits {

class SpillFile {
 public:
  // Throws std::system_error when no file can be made in `dir`.
  explicit SpillFile(const std::filesystem::path& dir);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Where one number waits.
  struct Slot {
    std::uint64_t offset = 0;
    std::size_t limbs = 0;
    bool negative = false;
  };
  // Writes x to the file and sets it to 0, its memory freed.
  Slot Put(mpz_class& x);
  // Reads the number of `slot` back into x, and frees its part of the file.
  void Take(const Slot& slot, mpz_class& x);

  // Called with the bytes of every piece written or read (for progress).
  void set_on_bytes(std::function<void(std::uint64_t)> f) { on_bytes_ = std::move(f); }

  // The most bytes the file held at once.
  std::uint64_t peak_bytes() const { return peak_; }

 private:
  int fd_ = -1;
  std::uint64_t end_ = 0;   // bytes in use from the start of the file
  std::uint64_t held_ = 0;  // bytes of the slots not yet taken
  std::uint64_t peak_ = 0;
  std::function<void(std::uint64_t)> on_bytes_;
};

}  // namespace pl::digits
