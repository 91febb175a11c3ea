// The pi-service command line, called in-process: the options, bad options
// refused before any work, --help, and an index build that exits. (The real
// program is started, asked and stopped in server_test.cc.)
#include "service/run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "digits/digits_file.h"
#include "digits/memory_plan.h"
#include "service/tests/test_support.h"

namespace pl::service {
namespace {

struct Result {
  int code;
  std::string out, err;
};

Result Cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunPiService(args, out, err, false);
  return {code, out.str(), err.str()};
}

TEST(ParseOptions, DefaultsAndEveryOption) {
  std::ostringstream err;
  std::optional<Options> o = ParseOptions({}, err);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->digits_path, digits::DefaultDigitsPath().string());
  EXPECT_EQ(o->index_path, o->digits_path + ".idx");
  EXPECT_EQ(o->server.address, "127.0.0.1");
  EXPECT_EQ(o->server.port, 8314);
  EXPECT_EQ(o->server.threads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  EXPECT_FALSE(o->build_only || o->rebuild || o->help);

  EXPECT_EQ(o->build_memory, 0u);

  o = ParseOptions({"--digits", "pi.txt", "--listen", "[::1]:0", "--threads", "3", "--max-connections", "7",
                    "--idle-timeout", "9", "--build-index", "--rebuild-index", "--build-memory", "3G"},
                   err);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->digits_path, "pi.txt");
  EXPECT_EQ(o->index_path, "pi.txt.idx");
  EXPECT_EQ(o->server.address, "::1");
  EXPECT_EQ(o->server.port, 0);
  EXPECT_EQ(o->server.threads, 3);
  EXPECT_EQ(o->server.max_connections, 7);
  EXPECT_EQ(o->server.idle_timeout, std::chrono::seconds(9));
  EXPECT_TRUE(o->build_only && o->rebuild);
  EXPECT_EQ(o->build_memory, std::uint64_t{3} << 30);

  o = ParseOptions({"--index", "/var/idx", "--digits", "pi.txt"}, err);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->index_path, "/var/idx");
  // --help ends the parsing: what follows it is not read.
  o = ParseOptions({"-h", "--bogus"}, err);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->help);
  EXPECT_EQ(err.str(), "");
}

// --build-memory reads its size as pi-digits' --memory does.
TEST(ParseSize, SizesAndWhatIsNotOne) {
  using digits::ParseSize;
  const std::pair<const char*, std::uint64_t> good[] = {
      {"3G", std::uint64_t{3} << 30}, {"2.5g", std::uint64_t{5} << 29}, {"4500M", std::uint64_t{4500} << 20},
      {"1k", 1024},                   {"1048576", 1048576},             {"1T", std::uint64_t{1} << 40},
      {"3GB", std::uint64_t{3} << 30},
  };
  for (const auto& [text, bytes] : good) EXPECT_EQ(ParseSize(text), bytes) << text;
  for (const char* bad : {"", "G", "3X", "-1", "3.G", ".5G", "0", "0.0001", "1.5.2G", " 3G", "99999999999999T"})
    EXPECT_EQ(ParseSize(bad), std::nullopt) << bad;
}

// Bad options get exit code 2 and a message, before any work: the digits
// file named beside them gets no index.
TEST(RunPiService, RefusesBadOptionsBeforeAnyWork) {
  test::TempDir dir;
  const std::string digits = dir.File("pi.txt");
  test::WriteFile(digits, test::MillionDigits().substr(0, 1000));
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{"--listen", "nowhere"}, 2, "pi-service: --listen wants HOST:PORT"},
      {{"--threads", "0"}, 2, "pi-service: --threads wants a number from 1 to 256"},
      {{"--threads", "2x"}, 2, "pi-service: --threads wants a number from 1 to 256"},
      {{"--max-connections", "1000001"}, 2, "pi-service: --max-connections wants a number from 1 to 1000000"},
      {{"--idle-timeout", ""}, 2, "pi-service: --idle-timeout wants seconds from 1 to 86400"},
      {{"--build-memory", "lots"}, 2, "pi-service: --build-memory wants a size such as 3G, 2.5G or 2500M, not lots"},
      {{"--bogus"}, 2, "pi-service: unknown option --bogus\nusage: pi-service"},
      {{"--digits", digits, "--build-index", "--listen"}, 2, "pi-service: --listen needs a value"},
      {{"--digits", digits, "--build-index", "--bogus", "--help"}, 2, "unknown option --bogus"},
      {{"--digits", "/nonexistent/pi.txt", "--listen", "127.0.0.1:0"}, kExitDataFailed,
       "pi-service: cannot open /nonexistent/pi.txt"},
  };
  for (const Case& c : cases) {
    const Result r = Cli(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  EXPECT_FALSE(std::filesystem::exists(digits + ".idx"));
}

TEST(RunPiService, HelpGoesToTheOutputAndDoesNothingElse) {
  const Result r = Cli({"--help", "--digits", "/nonexistent/pi.txt"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("usage: pi-service [options]\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(digits::DefaultDigitsPath().string()), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// --build-index builds (or checks) the index and exits; the build's progress
// bar and stage times go to the error stream with what was done.
TEST(RunPiService, BuildIndexBuildsOnceThenFindsItReady) {
  test::TempDir dir;
  const std::string digits = dir.File("pi.txt");
  test::WriteFile(digits, test::MillionDigits().substr(0, 20000));
  Result r = Cli({"--digits", digits, "--build-index", "--threads", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::filesystem::exists(digits + ".idx"));
  EXPECT_NE(r.err.find("building index"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("index stages: check "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pi-service: built the index " + digits + ".idx (there is no index yet) for 20000 digits\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("pi-service: 20000 digits from " + digits + ", index " + digits + ".idx, ready in "),
            std::string::npos)
      << r.err;

  r = Cli({"--digits", digits, "--build-index"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("built the index"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("building index"), std::string::npos) << r.err;

  const std::string elsewhere = dir.File("other.idx");
  r = Cli({"--digits", digits, "--index", elsewhere, "--rebuild-index", "--build-index"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("built the index " + elsewhere + " (a rebuild was asked for)"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(elsewhere));
}

// What the index cannot be built for gets its own exit code, before any
// work: 2 for what starting again does not change by itself (an index path
// that is not the index's to write, a bound too small), 3 for a build that
// cannot be done where asked (a folder that cannot be written).
TEST(RunPiService, ExitCodesOfAnIndexThatCannotBeBuilt) {
  test::TempDir dir;
  const std::string digits = dir.File("pi.txt");
  test::WriteFile(digits, test::MillionDigits().substr(0, 20000));
  test::WriteFile(dir.File("notes.txt"), "keep me");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{"--index", digits}, 2, "is the digits file itself"},
      {{"--index", dir.File("notes.txt")}, 2, "exists and is not a pi-service index"},
      {{"--build-memory", "1M"}, 2, "building the index of 20000 digits needs at least "},
      {{"--index", dir.File("missing/pi.txt.idx")}, 3, "cannot open the build lock "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--digits", digits, "--build-index"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Cli(args);
    EXPECT_EQ(r.code, c.code) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("building index"), std::string::npos) << r.err;  // no work began
  }
  EXPECT_EQ(test::ReadFile(digits), test::MillionDigits().substr(0, 20000));
  EXPECT_EQ(test::ReadFile(dir.File("notes.txt")), "keep me");
  EXPECT_FALSE(std::filesystem::exists(digits + ".idx"));
}

}  // namespace
}  // namespace pl::service
