// Helpers shared by the service's tests: the million-digit file made in the
// build, private temporary folders, and a reference search by brute force.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/pi_index.h"
#include "service/tests/temp_dir.h"

namespace pl::service::test {

// The first 1,000,000 digits of pi after the decimal point, computed with
// MPFR when the tests are built (PI_TEST_DIGITS names the file).
inline const std::string& MillionDigitsPath() {
  static const std::string path = PI_TEST_DIGITS;
  return path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline const std::string& MillionDigits() {
  static const std::string digits = ReadFile(MillionDigitsPath());
  return digits;
}

// The index of the million digits, built beside them once and then mapped,
// shared by the tests of one process.
inline const PiIndex& MillionIndex() {
  static const PiIndex index = [] {
    std::string error;
    auto opened = PiIndex::Open(MillionDigitsPath(), PiIndex::DefaultPath(MillionDigitsPath()), {}, error);
    if (!opened) throw std::runtime_error(error);
    return std::move(*opened);
  }();
  return index;
}


// A small digits file in a folder of its own, with its index (built with
// `options`).
class SmallDigits {
 public:
  explicit SmallDigits(std::string_view digits, const IndexOptions& options = {}) {
    const std::string path = dir_.File("digits.txt");
    WriteFile(path, digits);
    std::string error;
    auto opened = PiIndex::Open(path, PiIndex::DefaultPath(path), options, error);
    if (!opened) throw std::runtime_error(error);
    index_.emplace(std::move(*opened));
  }
  const PiIndex& index() const { return *index_; }

 private:
  TempDir dir_;
  std::optional<PiIndex> index_;
};

// The reference answers, by scanning the digits.
inline std::uint64_t NaiveFind(std::string_view d, std::string_view q, std::uint64_t after = 0) {
  if (after >= d.size()) return 0;
  std::size_t s = d.find(q, static_cast<std::size_t>(after));
  return s == std::string_view::npos ? 0 : s + 1;
}

// Every place at which q begins, ascending.
inline std::vector<std::uint64_t> NaivePlaces(std::string_view d, std::string_view q) {
  std::vector<std::uint64_t> places;
  for (std::size_t s = d.find(q); s != std::string_view::npos; s = d.find(q, s + 1)) places.push_back(s + 1);
  return places;
}

inline std::uint64_t NaiveCount(std::string_view d, std::string_view q) {
  std::uint64_t n = 0;
  for (std::size_t s = d.find(q); s != std::string_view::npos; s = d.find(q, s + 1)) ++n;
  return n;
}

}  // namespace pl::service::test
