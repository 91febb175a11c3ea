// The pi-digits command: files and manifests, verify, bad arguments, and an
// interrupted run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "digits/checksum.h"
#include "digits/digits_file.h"
#include "digits/memory_plan.h"
#include "digits/pi_compute.h"
#include "digits/reference.h"
#include "digits/run.h"
#include "digits/tests/kernels.h"

namespace pl::digits {
namespace {

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out, err;
};

Result Cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunPiDigits(args, out, err, false);
  return {code, out.str(), err.str()};
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PiDigitsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pl_digits_run_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "pi.txt";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, file_;
};

TEST_F(PiDigitsRun, WritesExactlyTheDigitsAndAMatchingManifest) {
  Result r = Cli({"--digits", "20000", "--out", file_.string(), "--threads", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string digits = ReadAll(file_);
  EXPECT_EQ(digits, MpfrPiDigits(20000));
  std::string error;
  auto m = ReadManifest(ManifestPath(file_), error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->digits, 20000u);
  EXPECT_EQ(m->sha256, Sha256Hex(digits));
  EXPECT_EQ(m->checksum64, Checksum64Hex(Checksum64(digits, 1)));
  EXPECT_FALSE(m->formula.empty());
  EXPECT_FALSE(m->date.empty());
  EXPECT_GT(m->peak_memory_bytes, 0u);
  EXPECT_NE(m->verified.find("MPFR"), std::string::npos);
  EXPECT_EQ(m->kernel, ntt::KernelName(ntt::BestKernel(ntt::ThisProcessor())));
  // Nothing else is left in the folder: no temporary files.
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"pi.txt", "pi.txt.json"}));
  // The progress went to the error stream, ending at 100 %.
  EXPECT_NE(r.err.find("series"), std::string::npos);
  EXPECT_NE(r.err.find("100%"), std::string::npos);

  Result v = Cli({"verify", file_.string()});
  EXPECT_EQ(v.code, 0) << v.out << v.err;
  EXPECT_NE(v.out.find("verified"), std::string::npos);
}

TEST_F(PiDigitsRun, ReplacesAnEarlierFileAndManifest) {
  ASSERT_EQ(Cli({"--digits", "3000", "--out", file_.string()}).code, 0);
  ASSERT_EQ(Cli({"--digits", "1000", "--out", file_.string()}).code, 0);
  EXPECT_EQ(ReadAll(file_).size(), 1000u);
  std::string error;
  EXPECT_EQ(ReadManifest(ManifestPath(file_), error)->digits, 1000u);
  EXPECT_EQ(Cli({"verify", file_.string()}).code, 0);
}

TEST_F(PiDigitsRun, VerifyRejectsTruncatedAlteredAndUndescribedFiles) {
  ASSERT_EQ(Cli({"--digits", "5000", "--out", file_.string()}).code, 0);
  const std::string good = ReadAll(file_);

  WriteAll(file_, good.substr(0, 4990));
  Result r = Cli({"verify", file_.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("truncated"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("digits 4991 to 5000 are missing"), std::string::npos) << r.out;

  std::string altered = good;
  altered[1233] = altered[1233] == '7' ? '8' : '7';  // digit 1234
  altered[1234] = altered[1234] == '7' ? '8' : '7';  // digit 1235
  altered[4000] = altered[4000] == '1' ? '2' : '1';  // digit 4001
  WriteAll(file_, altered);
  r = Cli({"verify", file_.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("SHA-256"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("digits 1234 to 1235 differ"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("digits 4001 to 4001 differ"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 of the first 5000 digits differ"), std::string::npos) << r.out;

  // The same altered digits, checked only up to digit 2000.
  r = Cli({"verify", file_.string(), "--digits", "2000"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.find("4001"), std::string::npos) << r.out;

  // A file whose checksum is right for its manifest but whose digits are
  // wrong (both rewritten) fails on the comparison with pi.
  std::string error;
  Manifest m = *ReadManifest(ManifestPath(file_), error);
  m.sha256 = Sha256Hex(altered);
  ASSERT_TRUE(WriteManifest(ManifestPath(file_), m, error));
  r = Cli({"verify", file_.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.find("SHA-256"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("digits 1234 to 1235 differ"), std::string::npos) << r.out;

  // Right digits, no manifest: not complete.
  WriteAll(file_, good);
  fs::remove(ManifestPath(file_));
  r = Cli({"verify", file_.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("manifest"), std::string::npos) << r.out;

  // A stray byte that is not a digit.
  ASSERT_EQ(Cli({"--digits", "5000", "--out", file_.string()}).code, 0);
  WriteAll(file_, good.substr(0, 99) + "x" + good.substr(100));
  r = Cli({"verify", file_.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("not digits, the first at position 100"), std::string::npos) << r.out;
}

TEST_F(PiDigitsRun, BadArgumentsExitWithTwoBeforeAnyWork) {
  const std::string out = file_.string();
  const std::vector<std::vector<std::string>> cases = {
      {"--digits", "0", "--out", out},
      {"--digits", "-5", "--out", out},
      {"--digits", "abc", "--out", out},
      {"--digits", "1e9", "--out", out},
      {"--digits", "12.5", "--out", out},
      {"--digits", "", "--out", out},
      {"--digits", "99999999999999999999", "--out", out},  // does not fit
      {"--digits", "1000000000000000", "--out", out},      // more than memory allows
      {"--digits"},
      {"--threads", "0", "--out", out},
      {"--threads", "many", "--out", out},
      {"--frobnicate"},
      {"--kernel", "sse", "--out", out},
      {"--kernel", "AVX2", "--out", out},
      {"--kernel"},
      {"--digits", "100", "--out", (dir_ / "no-such-folder" / "pi.txt").string()},
      {"--digits", "100", "--out", "/proc/pi-digits-test.txt"},  // cannot be written
      {"--digits", "100", "--out", dir_.string()},               // a folder
      {"verify"},
      {"verify", out, "--threads", "2"},
      {"verify", out, "--kernel", "portable"},
      {"--memory", "--digits", "100", "--out", out},
      {"--memory", "lots", "--out", out},
      {"--memory", "0", "--out", out},
      {"--memory", "4.5X", "--out", out},
      {"--digits", "100000", "--memory", "1M", "--out", out},  // too small for any plan
      {"verify", out, "--memory", "1G"},
      {"verify", (dir_ / "missing.txt").string()},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    Result r = Cli(args);
    EXPECT_EQ(r.code, 2) << shown;
    EXPECT_NE(r.err.find("pi-digits: "), std::string::npos) << shown << r.err;
    EXPECT_EQ(r.err.find("series"), std::string::npos) << shown << ": work started";
    EXPECT_TRUE(Listing(dir_).empty()) << shown;
  }
}

// Every kernel this processor runs, forced: the same digits, and the
// manifest and the summary name the kernel. (200,000 digits reach the
// transform's sizes.)
TEST_F(PiDigitsRun, ForcedKernelsWriteTheSameDigitsAndNameThemselves) {
  const std::string reference = MpfrPiDigits(200000);
  for (ntt::Kernels k : test::RunnableKernels()) {
    const std::string name(ntt::KernelName(k));
    Result r = Cli({"--digits", "200000", "--out", file_.string(), "--kernel", name});
    ASSERT_EQ(r.code, 0) << name << ": " << r.err;
    EXPECT_EQ(ReadAll(file_), reference) << name;
    std::string error;
    auto m = ReadManifest(ManifestPath(file_), error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->kernel, name);
    EXPECT_NE(r.out.find("transform kernel " + name), std::string::npos) << r.out;
  }
  // The run leaves the process's kernel as it found it.
  EXPECT_EQ(ntt::ChosenKernel(), ntt::BestKernel(ntt::ThisProcessor()));
}

// A kernel the processor lacks is refused before any work, naming what is
// missing and what runs; without --kernel the processor's best one runs.
TEST_F(PiDigitsRun, KernelsTheProcessorLacksAreRefusedBeforeAnyWork) {
  const ntt::Processor avx2_only{false, true}, neither{false, false};
  struct Case {
    ntt::Processor cpu;
    std::string kernel, says;
  };
  for (const Case& c : {Case{avx2_only, "avx512", "needs AVX-512 IFMA, which this processor lacks; it runs avx2 portable"},
                        Case{neither, "avx512", "needs AVX-512 IFMA, which this processor lacks; it runs portable"},
                        Case{neither, "avx2", "needs AVX2 and FMA, which this processor lacks; it runs portable"}}) {
    std::ostringstream out, err;
    const int code = RunPiDigits({"--digits", "1000", "--out", file_.string(), "--kernel", c.kernel},
                                 out, err, false, c.cpu);
    EXPECT_EQ(code, 2) << c.kernel;
    EXPECT_NE(err.str().find("pi-digits: --kernel " + c.kernel + " " + c.says), std::string::npos)
        << err.str();
    EXPECT_EQ(err.str().find("series"), std::string::npos) << c.kernel << ": work started";
    EXPECT_TRUE(Listing(dir_).empty()) << c.kernel;
  }
  if (!ntt::CanRun(ntt::Kernels::kAvx2, ntt::ThisProcessor())) return;
  std::ostringstream out, err;
  ASSERT_EQ(RunPiDigits({"--digits", "1000", "--out", file_.string()}, out, err, false, avx2_only), 0)
      << err.str();
  std::string error;
  EXPECT_EQ(ReadManifest(ManifestPath(file_), error)->kernel, "avx2");
}

// A bound too small for every plan: refused before any work, with the least
// memory that would do, which then does.
TEST_F(PiDigitsRun, TooSmallABoundNamesTheLeastThatWouldDo) {
  Result r = Cli({"--digits", "2000000", "--memory", "10M", "--out", file_.string()});
  EXPECT_EQ(r.code, 2);
  const std::size_t at = r.err.find("need at least ");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the bound is 10.0 MiB (--memory)"), std::string::npos) << r.err;
  EXPECT_TRUE(Listing(dir_).empty());
  // "... need at least 40.4 MiB (42363731 bytes) of memory ..."
  const std::size_t open = r.err.find('(', at);
  ASSERT_NE(open, std::string::npos) << r.err;
  const std::uint64_t least = std::stoull(r.err.substr(open + 1));
  r = Cli({"--digits", "2000000", "--memory", std::to_string(least + (1 << 20)), "--out",
           file_.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(ReadAll(file_) == PiDigits(2000000, 2));
}

// The real program within a bound that makes it keep numbers on disk and
// cut its products: every digit right, its peak resident memory within
// the bound, and no file left beside the digits.
TEST_F(PiDigitsRun, StaysWithinTheMemoryBoundOnDisk) {
  constexpr std::uint64_t kCount = 4000000;
  const fs::path log = dir_.parent_path() / (dir_.filename().string() + ".log");
  auto run = [&](const std::string& memory) {
    const std::string command = std::string(PI_DIGITS_EXE) + " --digits " + std::to_string(kCount) +
                                " --memory " + memory + " --out " + file_.string() + " 2>" + log.string();
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The least it needs, its own memory at its start included, from its
  // refusal of a bound of one byte.
  ASSERT_EQ(run("1"), 2) << ReadAll(log);
  std::string err = ReadAll(log);
  const std::size_t open = err.find("need at least ");
  ASSERT_NE(open, std::string::npos) << err;
  const std::uint64_t least = std::stoull(err.substr(err.find('(', open) + 1));
  // Halfway from the leanest plan's need to the next-but-one's: a plan
  // that keeps numbers on disk and cuts its products.
  const std::vector<MemoryPlan> plans = Plans(kCount);
  const std::uint64_t bound =
      least + (plans[plans.size() - 3].peak_bytes - plans.back().peak_bytes) / 2;
  ASSERT_EQ(run(std::to_string(bound)), 0) << ReadAll(log);
  err = ReadAll(log);
  fs::remove(log);
  EXPECT_NE(err.find("on disk, products in pieces"), std::string::npos) << err;
  // The digits of the fastest plan (those are checked against MPFR's).
  EXPECT_TRUE(ReadAll(file_) == PiDigits(kCount, 2));
  std::string error;
  const auto m = ReadManifest(ManifestPath(file_), error);
  ASSERT_TRUE(m) << error;
  EXPECT_GT(m->peak_memory_bytes, 0u);
#if !defined(__SANITIZE_ADDRESS__)
  // (AddressSanitizer's shadow memory and its quarantine of freed blocks
  // add memory of their own that no plan counts.)
  EXPECT_LE(m->peak_memory_bytes, bound);
#endif
  EXPECT_NE(m->memory_plan.find("on disk"), std::string::npos) << m->memory_plan;
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"pi.txt", "pi.txt.json"}));
}

TEST_F(PiDigitsRun, VerifyRefusesMoreDigitsThanTheFileHolds) {
  ASSERT_EQ(Cli({"--digits", "1000", "--out", file_.string()}).code, 0);
  Result r = Cli({"verify", file_.string(), "--digits", "1001"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("more than the 1000 digits"), std::string::npos) << r.err;
}

// Kills the real program while it works, as it is and within a memory
// bound that keeps numbers on disk (in a file beside the digits): the old,
// complete file and its manifest stay as they were, and no other file
// appears.
TEST_F(PiDigitsRun, InterruptedRunLeavesNothingThatLooksComplete) {
  ASSERT_EQ(Cli({"--digits", "1000", "--out", file_.string()}).code, 0);
  const std::string before = ReadAll(file_);
  const std::string manifest_before = ReadAll(ManifestPath(file_));

  for (const char* memory : {"", "1G"}) {
    SCOPED_TRACE(std::string("--memory ") + memory);
    const fs::path log = dir_.parent_path() / (dir_.filename().string() + ".log");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FILE* f = std::freopen(log.c_str(), "w", stderr);
      (void)f;
      if (*memory != '\0')
        execl(PI_DIGITS_EXE, PI_DIGITS_EXE, "--digits", "200000000", "--out", file_.c_str(),
              "--memory", memory, static_cast<char*>(nullptr));
      else
        execl(PI_DIGITS_EXE, PI_DIGITS_EXE, "--digits", "200000000", "--out", file_.c_str(),
              static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait until the computation is under way, then kill it.
    for (int i = 0; i < 200 && ReadAll(log).find("series") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    const std::string err = ReadAll(log);
    EXPECT_NE(err.find("series"), std::string::npos);
    if (*memory != '\0') {
      EXPECT_NE(err.find("on disk"), std::string::npos) << err;
    }
    fs::remove(log);

    EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"pi.txt", "pi.txt.json"}));
    EXPECT_EQ(ReadAll(file_), before);
    EXPECT_EQ(ReadAll(ManifestPath(file_)), manifest_before);
  }
  EXPECT_EQ(Cli({"verify", file_.string()}).code, 0);
}

}  // namespace
}  // namespace pl::digits
