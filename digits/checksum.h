// The checksums of a digits file: SHA-256 (OpenSSL's libcrypto), as
// lower-case hex, which the manifest records and `pi-digits verify` checks;
// and a fast 64-bit checksum, which pi-service's index records to tie itself
// to the digits it was built from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pl::digits {

std::string Sha256Hex(std::string_view data);

// The SHA-256 of a whole file, read in chunks; `inspect(chunk, offset)` sees
// every chunk as it is read (for progress, and checks of the bytes). Returns
// nullopt when the file cannot be read.
std::optional<std::string> Sha256File(
    const std::filesystem::path& path,
    const std::function<void(std::string_view chunk, std::uint64_t offset)>& inspect = {});

// A 64-bit checksum of bytes, the same whatever the number of threads used:
// the bytes are hashed in fixed blocks, and the block hashes are combined in
// order. Not cryptographic; a billion digits take a fraction of a second.
std::uint64_t Checksum64(std::string_view bytes, int threads);

// A Checksum64 as the manifest records it: 16 lower-case hex digits.
std::string Checksum64Hex(std::uint64_t checksum);

// Checksum64 of `total` bytes that arrive in pieces, in order, of any sizes:
// the same value as Checksum64 of all of them at once. For bytes that are
// never all in memory together (a file read a window at a time, a table
// written a part at a time).
//
//   Checksum64Stream sum(total);
//   sum.Add(first_part, 2);
//   sum.Add(second_part, 2);
//   std::uint64_t value = sum.Finish();  // bytes added must add up to total
class Checksum64Stream {
 public:
  explicit Checksum64Stream(std::uint64_t total);
  // Adds the next `piece`, hashing its whole blocks on `threads` threads.
  void Add(std::string_view piece, int threads);
  // The checksum; 0 when the pieces did not add up to `total` bytes.
  std::uint64_t Finish();
  std::uint64_t added() const { return added_; }

 private:
  void Fold(std::uint64_t block_hash);
  std::uint64_t total_;
  std::uint64_t added_ = 0;
  std::uint64_t all_;
  std::string carry_;  // the start of a block that the next piece completes
};

}  // namespace pl::digits
