// The background warm-up of the mapped files: afterwards every page is
// mapped (touching them costs no page faults), it stops when asked, and a
// file cut short under its map does not bring it down.
#include "service/warm_up.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "digits/mapped_file.h"
#include "service/tests/test_support.h"

namespace pl::service {
namespace {

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The page faults that reading one byte of every page of `bytes` costs
// (reads not instrumented by AddressSanitizer, whose shadow pages would
// count too).
__attribute__((no_sanitize("address"))) long FaultsReading(std::string_view bytes) {
  const long before = MinorFaults();
  unsigned sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 4096) sum += static_cast<unsigned char>(bytes[i]);
  asm volatile("" : : "r"(sum));
  return MinorFaults() - before;
}

std::string FileOf(const test::TempDir& dir, std::size_t bytes) {
  const std::string path = dir.File("region");
  std::string block(1 << 20, '7');
  std::string all;
  for (std::size_t i = 0; i < bytes; i += block.size()) all += block;
  test::WriteFile(path, all);
  return path;
}

digits::MappedFile Map(const std::string& path) {
  std::string error;
  auto m = digits::MappedFile::OpenRead(path, error);
  if (!m) throw std::runtime_error(error);
  return std::move(*m);
}

TEST(WarmUp, MapsEveryPageAhead) {
  test::TempDir dir;
  const std::string path = FileOf(dir, 64 << 20);
  const digits::MappedFile warmed = Map(path);
  const digits::MappedFile cold = Map(path);  // the same pages, a map of its own
  {
    WarmUp warm({warmed.view(), std::string_view()});
    warm.Wait();
    EXPECT_GT(warm.seconds(), 0.0);
  }
  const long cold_faults = FaultsReading(cold.view());
  const long warm_faults = FaultsReading(warmed.view());
  EXPECT_GT(cold_faults, 16) << "the count of faults does not see a cold map";
  EXPECT_LE(warm_faults, 2) << "cold: " << cold_faults;
}

TEST(WarmUp, StopsWhenAskedAndSurvivesAFileCutShort) {
  test::TempDir dir;
  const std::string path = FileOf(dir, 64 << 20);
  const digits::MappedFile map = Map(path);
  { WarmUp stopped({map.view()}); }  // destroyed at once: stops and joins
  ASSERT_EQ(truncate(path.c_str(), 1 << 20), 0);
  WarmUp warm({map.view()});
  warm.Wait();  // no SIGBUS past the end of the file
  EXPECT_LE(FaultsReading(map.view().substr(0, 1 << 20)), 2);
}

// Maps that change under it (files replaced): each slice is read from the
// regions the lender hands over then, from the same offset on, and a lender
// with nothing to lend ends the warming.
TEST(WarmUp, ReadsWhatTheLenderHandsOverSliceBySlice) {
  test::TempDir dir;
  const std::string path = FileOf(dir, 128 << 20);
  const digits::MappedFile first = Map(path);
  const digits::MappedFile second = Map(path);
  int loans = 0;
  {
    WarmUp warm([&](const WarmUp::Regions& read) {
      ++loans;
      if (loans > 1000) return false;  // (a warming that never ends fails below)
      read({loans <= 3 ? first.view() : second.view()});
      return true;
    });
    warm.Wait();
  }
  EXPECT_GT(loans, 3);
  EXPECT_LT(loans, 1000);
  // The first loans warmed the start of `first`, the rest of it went to
  // `second`, whose start stays cold.
  EXPECT_LE(FaultsReading(first.view().substr(0, 32 << 20)), 2);
  EXPECT_LE(FaultsReading(second.view().substr(96 << 20)), 2);
  EXPECT_GT(FaultsReading(second.view().substr(0, 32 << 20)), 2);

  int calls = 0;
  WarmUp none([&](const WarmUp::Regions&) { return ++calls, false; });
  none.Wait();
  EXPECT_EQ(calls, 2);  // the read-ahead's loan, then the first slice's
}

}  // namespace
}  // namespace pl::service
