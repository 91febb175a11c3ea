#include "digits/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace pl::digits {
namespace {

// Pieces of this size at a time, so that progress moves during the I/O.
constexpr std::size_t kPieceBytes = std::size_t{64} << 20;

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Moves `bytes` between p and the file at `offset`, a piece at a time
// (pwrite or pread as `io`), each piece's size handed to on_bytes.
template <class Io>
void Transfer(Io io, std::uint64_t offset, std::size_t bytes, const char* what,
              const std::function<void(std::uint64_t)>& on_bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = io(done, std::min(bytes - done, kPieceBytes), static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file ended early
      Fail(what);
    }
    done += static_cast<std::size_t>(n);
    if (on_bytes) on_bytes(static_cast<std::uint64_t>(n));
  }
}

}  // namespace

SpillFile::SpillFile(const std::filesystem::path& dir) {
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // Without unnamed files: a name that goes as soon as the file is open.
    const std::filesystem::path name = dir / (".pi-digits-spill-" + std::to_string(::getpid()));
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) Fail("making a temporary file for numbers waiting on disk");
    ::unlink(name.c_str());
  }
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

SpillFile::Slot SpillFile::Put(mpz_class& x) {
  Slot slot;
  slot.offset = end_;
  slot.limbs = mpz_size(x.get_mpz_t());
  slot.negative = sgn(x) < 0;
  const char* p = reinterpret_cast<const char*>(mpz_limbs_read(x.get_mpz_t()));
  const std::size_t bytes = slot.limbs * sizeof(mp_limb_t);
  Transfer([&](std::size_t at, std::size_t n, off_t off) { return ::pwrite(fd_, p + at, n, off); },
           slot.offset, bytes, "writing a number to the temporary file", on_bytes_);
  end_ = slot.offset + bytes;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  // The number's memory goes now; mpz_class would keep it on assignment.
  mpz_class().swap(x);
  return slot;
}

void SpillFile::Take(const Slot& slot, mpz_class& x) {
  const std::size_t bytes = slot.limbs * sizeof(mp_limb_t);
  mpz_class v;
  char* p = reinterpret_cast<char*>(mpz_limbs_write(v.get_mpz_t(), static_cast<mp_size_t>(std::max<std::size_t>(1, slot.limbs))));
  Transfer([&](std::size_t at, std::size_t n, off_t off) { return ::pread(fd_, p + at, n, off); },
           slot.offset, bytes, "reading a number back from the temporary file", on_bytes_);
  const auto size = static_cast<mp_size_t>(slot.limbs);
  mpz_limbs_finish(v.get_mpz_t(), slot.negative ? -size : size);
  x.swap(v);
  // The disk space goes back: all of it once nothing waits, else this
  // slot's part (where the file system can punch holes).
  held_ -= bytes;
  if (held_ == 0) {
    if (::ftruncate(fd_, 0) == 0) end_ = 0;
  } else if (bytes > 0) {
    ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(slot.offset),
                static_cast<off_t>(bytes));
  }
}

}  // namespace pl::digits
