// The program itself, with real files, guarding the data: it never writes
// over the digits or a file that is not its index, rebuilds a damaged index
// saying why, and keeps serving (503, then the right answers again) when a
// file is cut short under it, where it used to die of SIGBUS.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "service/index_format.h"
#include "service/tests/test_support.h"

namespace pl::service {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using test::MillionDigits;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// pi-service started with `args`, its error stream in a file; stopped with
// SIGTERM at the end unless it has ended.
class ServiceProcess {
 public:
  ServiceProcess(const std::vector<std::string>& args, const std::string& err_file) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv = {const_cast<char*>(PI_SERVICE_EXE)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PI_SERVICE_EXE, argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  ~ServiceProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  // The port of the ready line, or 0 when the program ended first.
  unsigned Port() {
    char line[256] = {};
    unsigned port = 0;
    if (std::fgets(line, sizeof line, out_) == nullptr) return 0;
    return std::sscanf(line, "pi-service: listening on http://127.0.0.1:%u/", &port) == 1 ? port : 0;
  }
  bool Alive() { return !ended_ && waitpid(pid_, &status_, WNOHANG) == 0; }
  // The raw wait status once it has ended, after SIGTERM when `stop`.
  int Wait(bool stop) {
    if (stop) kill(pid_, SIGTERM);
    waitpid(pid_, &status_, 0);
    ended_ = true;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  int status_ = 0;
  bool ended_ = false;
};

// The status and body of GET `target`, on a connection of its own; status
// 0 when the program does not answer.
std::pair<unsigned, std::string> Get(unsigned port, const std::string& target) {
  try {
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return {res.result_int(), res.body()};
  } catch (const std::exception&) {
    return {0, ""};
  }
}

int RunToEnd(const std::vector<std::string>& args, const std::string& err_file) {
  ServiceProcess p(args, err_file);
  return p.Wait(false);
}

TEST(Program, NeverWritesOverTheDigitsOrAFileThatIsNotItsIndex) {
  TempDir dir;
  const std::string digits = dir.File("pi.txt");
  const std::string d = MillionDigits().substr(0, 20000);
  WriteFile(digits, d);
  WriteFile(dir.File("notes.txt"), "keep me\n");
  const std::pair<std::string, const char*> cases[] = {
      {digits, "is the digits file itself"},
      {dir.File("notes.txt"), "exists and is not a pi-service index"},
  };
  for (const auto& [index, says] : cases) {
    for (const char* mode : {"--build-index", "--rebuild-index"}) {
      const int status = RunToEnd({"--digits", digits, "--index", index, mode, "--build-index"}, dir.File("err"));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << index << " " << status;
      EXPECT_NE(ReadFile(dir.File("err")).find(says), std::string::npos) << ReadFile(dir.File("err"));
    }
  }
  EXPECT_EQ(ReadFile(digits), d);
  EXPECT_EQ(ReadFile(dir.File("notes.txt")), "keep me\n");
}

TEST(Program, RebuildsADamagedIndexSayingWhy) {
  TempDir dir;
  const std::string digits = dir.File("pi.txt");
  const std::string d = MillionDigits().substr(0, 100000);
  WriteFile(digits, d);
  ASSERT_EQ(RunToEnd({"--digits", digits, "--build-index"}, dir.File("err")), 0) << ReadFile(dir.File("err"));
  const std::string good = ReadFile(digits + ".idx");
  // One posting changed: it would send "find" to a wrong place.
  Header h{};
  std::memcpy(&h, good.data(), sizeof h);
  std::string bad = good;
  bad[h.postings_at + 4 * 12345] ^= 0x10;
  WriteFile(digits + ".idx", bad);

  ServiceProcess p({"--digits", digits, "--listen", "127.0.0.1:0", "--threads", "2"}, dir.File("err"));
  const unsigned port = p.Port();
  ASSERT_NE(port, 0u) << ReadFile(dir.File("err"));
  const std::string err = ReadFile(dir.File("err"));
  EXPECT_NE(err.find("(the index is damaged: the checksum of its postings does not match)"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(digits + ".idx"), good);
  const auto [status, body] = Get(port, "/api/search?q=" + d.substr(77777, 15));
  EXPECT_EQ(status, 200u);
  EXPECT_NE(body.find("\"position\":77778,"), std::string::npos) << body;
  EXPECT_EQ(p.Wait(true), 0);
}

// Each file cut short in place while the program serves (the writer waits
// for the service's lease, then cuts): the answers fail with 503, the
// program stays up, and once the file is whole again it answers right.
TEST(Program, KeepsServingWhenAFileIsCutShortUnderIt) {
  TempDir dir;
  const std::string digits = dir.File("pi.txt");
  const std::string d = MillionDigits().substr(0, 200000);
  WriteFile(digits, d);
  ServiceProcess p({"--digits", digits, "--listen", "127.0.0.1:0", "--threads", "2"}, dir.File("err"));
  const unsigned port = p.Port();
  ASSERT_NE(port, 0u) << ReadFile(dir.File("err"));
  const std::string target = "/api/search?q=" + d.substr(190000, 12);
  const std::string right = "\"position\":190001,";
  ASSERT_NE(Get(port, target).second.find(right), std::string::npos);

  for (const std::string& file : {digits, digits + ".idx"}) {
    const std::string whole = ReadFile(file);
    ASSERT_EQ(truncate(file.c_str(), 4096), 0) << file;
    const auto [status, body] = Get(port, target);
    EXPECT_EQ(status, 503u) << file << ": " << body;
    EXPECT_TRUE(p.Alive()) << file;

    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
    close(fd);
    std::pair<unsigned, std::string> again;
    for (int i = 0; i < 100 && (again = Get(port, target)).first != 200; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(again.first, 200u) << file << ": " << ReadFile(dir.File("err"));
    EXPECT_NE(again.second.find(right), std::string::npos) << again.second;
  }
  const int status = p.Wait(true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string err = ReadFile(dir.File("err"));
  EXPECT_NE(err.find("is being written in place; answering 503 until the files are whole again"), std::string::npos)
      << err;
}

}  // namespace
}  // namespace pl::service
