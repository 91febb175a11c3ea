// mapped_file.h: a whole file mapped read-only into memory (the digits file
// that DigitsFile reads, the service's index).
//
//   std::string error;
//   auto file = pl::digits::MappedFile::OpenRead("pi-digits.txt.idx", error);
//   if (!file) { std::cerr << error << "\n"; }
//   std::string_view bytes = file->view();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pl::digits {

// A whole file mapped into memory. Moves, never copies; unmaps on destruction.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Maps an existing file read-only. An empty file maps to an empty view.
  static std::optional<MappedFile> OpenRead(const std::string& path, std::string& error);
  const char* data() const { return static_cast<const char*>(addr_); }
  std::uint64_t size() const { return size_; }
  std::string_view view() const { return {data(), static_cast<std::size_t>(size_)}; }
  // The open file behind the map (for fstat, a lease); -1 when none.
  int fd() const { return fd_; }

 private:
  void Reset();
  void* addr_ = nullptr;
  std::uint64_t size_ = 0;
  int fd_ = -1;
};

}  // namespace pl::digits
