/*
 * Owns anonymous private mappings for ScratchMemory, passing ownership on move and unmapping on
 * destruction. It also gives the pages of mapped files back as they are read. ChecksumReleasing
 * feeds fixed windows to a streaming checksum and releases each window once it is hashed, so
 * resident memory stays near one window.
 */
#include "service/scratch_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "digits/checksum.h"

namespace pl::service {

ScratchMemory::ScratchMemory(ScratchMemory&& other) noexcept : addr_(other.addr_), size_(other.size_) {
  other.addr_ = nullptr;
  other.size_ = 0;
}

ScratchMemory& ScratchMemory::operator=(ScratchMemory&& other) noexcept {
  if (this != &other) {
    // The mapping this object held is unmapped before it takes the other's. The self check keeps
    // self-assignment from unmapping the very mapping it would keep.
    if (addr_) munmap(addr_, static_cast<std::size_t>(size_));
    addr_ = other.addr_;
    size_ = other.size_;
    other.addr_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

ScratchMemory::~ScratchMemory() {
  if (addr_) munmap(addr_, static_cast<std::size_t>(size_));
}

std::optional<ScratchMemory> ScratchMemory::Allocate(std::uint64_t size, std::string& error) {
  ScratchMemory m;
  // A size of 0 maps nothing and returns an empty object with a null address, which the destructor
  // skips.
  if (size == 0) return m;
  void* p = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    error = "cannot get " + std::to_string(size) + " bytes of memory: " + std::strerror(errno);
    return std::nullopt;
  }
  m.addr_ = p;
  m.size_ = size;
  return m;
}

void ReleasePages(std::string_view bytes) {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only whole pages inside the range are dropped: the start rounds up and the end rounds down.
  // With 4096-byte pages, bytes at 100..9000 give from 4096 and to 8192, one page. A range within
  // a single page drops nothing.
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) / page * page;
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size()) / page * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

std::uint64_t ChecksumReleasing(std::string_view bytes, int threads) {
  digits::Checksum64Stream sum(bytes.size());
  while (!bytes.empty()) {
    // Windows are kReleaseWindow bytes, 32 MiB; the last one is shorter because substr clamps to
    // what remains.
    const std::string_view window = bytes.substr(0, static_cast<std::size_t>(kReleaseWindow));
    sum.Add(window, threads);
    ReleasePages(window);
    bytes.remove_prefix(window.size());
  }
  return sum.Finish();
}

}  // namespace pl::service
