// The pi-service command line, called in-process: the options, bad options
// refused before any work, --help, and an index build that exits. (The real
// program is started, asked and stopped in server_test.cc.)
#include "service/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "digits/digits_file.h"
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

  o = ParseOptions({"--digits", "pi.txt", "--listen", "[::1]:0", "--threads", "3", "--max-connections", "7",
                    "--idle-timeout", "9", "--build-index", "--rebuild-index"},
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

  o = ParseOptions({"--index", "/var/idx", "--digits", "pi.txt"}, err);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->index_path, "/var/idx");
  // --help ends the parsing: what follows it is not read.
  o = ParseOptions({"-h", "--bogus"}, err);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->help);
  EXPECT_EQ(err.str(), "");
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

}  // namespace
}  // namespace pl::service
