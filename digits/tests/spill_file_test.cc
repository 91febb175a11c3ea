// Numbers written to the temporary file and read back: any value and size
// (past the 64 MiB pieces), any order, the disk space given back, nothing
// visible in the folder, every byte reported for progress.
#include "digits/spill_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pl::digits {
namespace {

namespace fs = std::filesystem;

TEST(SpillFile, NumbersComeBackAsTheyWere) {
  const fs::path dir = fs::temp_directory_path() / ("pl_spill_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    SpillFile spill(dir);
    std::uint64_t reported = 0;
    spill.set_on_bytes([&](std::uint64_t n) { reported += n; });
    gmp_randclass rng(gmp_randinit_default);
    rng.seed(3);
    std::vector<mpz_class> values = {mpz_class(0), mpz_class(-12345), rng.get_z_bits(100000),
                                     -mpz_class(rng.get_z_bits(7777)),
                                     rng.get_z_bits(std::uint64_t{70} << 23)};  // 70 MiB
    std::vector<mpz_class> kept = values;
    std::vector<SpillFile::Slot> slots;
    std::uint64_t bytes = 0;
    for (mpz_class& v : kept) {
      bytes += mpz_size(v.get_mpz_t()) * sizeof(mp_limb_t);
      slots.push_back(spill.Put(v));
      EXPECT_EQ(v, 0);
      EXPECT_EQ(mpz_size(v.get_mpz_t()), 0u);
    }
    EXPECT_EQ(spill.peak_bytes(), bytes);
    EXPECT_EQ(reported, bytes);
    EXPECT_TRUE(fs::is_empty(dir));  // the file has no name
    // Back in another order than they went.
    for (std::size_t i : {2u, 0u, 4u, 1u, 3u}) {
      spill.Take(slots[i], kept[i]);
      EXPECT_TRUE(kept[i] == values[i]) << i;
    }
    EXPECT_EQ(reported, 2 * bytes);
    // Once all are back, the file holds nothing; it is used again.
    mpz_class again = values[2];
    const SpillFile::Slot slot = spill.Put(again);
    EXPECT_EQ(slot.offset, 0u);
    spill.Take(slot, again);
    EXPECT_TRUE(again == values[2]);
  }
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
  EXPECT_THROW(SpillFile(dir / "missing"), std::system_error);
}

}  // namespace
}  // namespace pl::digits
