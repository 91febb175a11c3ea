// scratch_memory.h: what the index build holds and writes: zeroed private
// memory for its large tables, and a file written out and flushed to disk.
//
//   std::string error;
//   auto table = pl::service::ScratchMemory::Allocate(bytes, error);
//   ... fill table->data() ...
//   pl::service::WriteFileDurably("pi-digits.txt.idx.tmp", table->view(), error);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pl::service {

// Zeroed private memory for building large tables. Unmapped on destruction.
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

// Writes `bytes` to a new file at `path` (replacing one there) and waits
// until they are on the disk. False with `error` set on failure.
bool WriteFileDurably(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace pl::service
