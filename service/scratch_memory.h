// scratch_memory.h: the memory of the index build and of the checks of the
// mapped files: zeroed private memory for large tables, and the pages of a
// mapped file given back once read, so that reading a file of a billion
// digits does not keep a billion bytes resident.
//
//   std::string error;
//   auto table = pl::service::ScratchMemory::Allocate(bytes, error);
//   ... fill table->data() ...
//   std::uint64_t sum = pl::service::ChecksumReleasing(mapped_bytes, 2);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pl::service {

// Zeroed private memory for building large tables; a page counts in the
// resident memory only once it is written. Unmapped on destruction.
class ScratchMemory {
 public:
  ScratchMemory() = default;
  ScratchMemory(ScratchMemory&& other) noexcept;
  ScratchMemory& operator=(ScratchMemory&& other) noexcept;
  ScratchMemory(const ScratchMemory&) = delete;
  ScratchMemory& operator=(const ScratchMemory&) = delete;
  ~ScratchMemory();

  static std::optional<ScratchMemory> Allocate(std::uint64_t size, std::string& error);
  char* data() { return static_cast<char*>(addr_); }
  std::uint64_t size() const { return size_; }
  std::string_view view() const { return {static_cast<const char*>(addr_), static_cast<std::size_t>(size_)}; }

 private:
  void* addr_ = nullptr;
  std::uint64_t size_ = 0;
};

// Drops the whole pages within `bytes`, part of a read-only file map, from
// this process's resident memory. They stay in the page cache, and a later
// read maps them again; nothing is lost. Never call it on private memory.
void ReleasePages(std::string_view bytes);

// How much of a mapped file a reader holds at once before giving it back.
inline constexpr std::uint64_t kReleaseWindow = std::uint64_t{32} << 20;

// Checksum64 (digits/checksum.h) of `bytes`, part of a read-only file map,
// read a window at a time on `threads` threads, each window's pages
// released once hashed.
std::uint64_t ChecksumReleasing(std::string_view bytes, int threads);

}  // namespace pl::service
