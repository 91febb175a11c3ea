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

}  // namespace pl::digits
