// The data the service answers from while the files change under it:
// files replaced by rename are picked up once they match, requests under
// way finish on the old maps, and a file cut short in place answers 503
// (with a lease and without one) until it is whole again.
#include "service/live_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "service/tests/test_support.h"

namespace pl::service {
namespace {

using namespace std::chrono_literals;
using test::MillionDigits;
using test::TempDir;
using test::WriteFile;

PiIndex OpenOrDie(const std::string& digits, const std::string& index) {
  std::string error;
  auto opened = PiIndex::Open(digits, index, {}, error);
  if (!opened) throw std::runtime_error(error);
  return std::move(*opened);
}

// The options of data watched by the test itself: CheckNow, not a tick.
LiveOptions Watched(const std::string& digits, bool leases, std::ostream* log) {
  LiveOptions o;
  o.digits_path = digits;
  o.index_path = PiIndex::DefaultPath(digits);
  o.check_every = std::chrono::hours(1);
  o.leases = leases;
  o.log = log;
  return o;
}

std::string Total(LiveData& data) {
  const Reply r = data.Answer("GET", "/api/digits?start=1&count=1");
  const std::size_t at = r.body.find("\"total_digits\":");
  return r.status != 200 || at == std::string::npos ? std::to_string(r.status)
                                                      : r.body.substr(at + 15, r.body.find(',', at) - at - 15);
}

TEST(LiveData, PicksUpFilesReplacedByRenameOnceTheyMatch) {
  TempDir dir;
  const std::string path = dir.File("pi.txt");
  WriteFile(path, MillionDigits().substr(0, 20000));
  std::ostringstream log;
  auto data = std::make_unique<LiveData>(OpenOrDie(path, path + ".idx"), Watched(path, true, &log));
  EXPECT_EQ(Total(*data), "20000");

  // The new files made beside the old ones.
  const std::string next = dir.File("next.txt");
  WriteFile(next, MillionDigits().substr(0, 30000));
  OpenOrDie(next, next + ".idx");
  // The new index alone does not match the digits served: the old pair
  // stays, mapped as it was.
  std::filesystem::rename(next + ".idx", path + ".idx");
  data->CheckNow();
  EXPECT_EQ(Total(*data), "20000");
  {
    // A request under way on this thread while another one is answered.
    LiveData::Use held = data->Acquire();
    ASSERT_TRUE(held);
    EXPECT_EQ(Total(*data), "20000");
    EXPECT_EQ(held.index().DigitsAt(19991, 10), MillionDigits().substr(19990, 10));
  }

  // A request that holds the old data on its own thread while the digits
  // are replaced: new requests get the new pair at once, the old request
  // still reads the old digits, and the switch waits for it to finish.
  std::promise<void> hold_taken, let_go;
  std::promise<std::string> read_late;
  std::thread request([&] {
    LiveData::Use use = data->Acquire();
    hold_taken.set_value();
    let_go.get_future().wait();
    read_late.set_value(std::to_string(use.index().size()) + " " + std::string(use.index().DigitsAt(19991, 10)));
  });
  hold_taken.get_future().wait();
  std::filesystem::rename(next, path);
  auto check = std::async(std::launch::async, [&] { data->CheckNow(); });
  std::string total;
  for (int i = 0; i < 1000 && (total = Total(*data)) != "30000"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(total, "30000");
  EXPECT_EQ(check.wait_for(50ms), std::future_status::timeout);  // still waiting for the old request
  let_go.set_value();
  EXPECT_EQ(read_late.get_future().get(), "20000 " + MillionDigits().substr(19990, 10));
  request.join();
  check.get();
  const Reply r = data->Answer("GET", "/api/digits?start=29991&count=10");
  EXPECT_NE(r.body.find(MillionDigits().substr(29990, 10)), std::string::npos) << r.body;
  data.reset();
  EXPECT_NE(log.str().find("still answering from the files opened before"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("now answering from " + path + " (30000 digits)"), std::string::npos) << log.str();
}

// Cuts `path` to `size` bytes in place; with a lease held elsewhere this
// waits until the lease is let go.
void CutInPlace(const std::string& path, std::uint64_t size) {
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

// Writes `bytes` over `path` in place (no truncation, no new file).
void RestoreInPlace(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A file of the data cut short in place, with the service holding a lease
// (the cut waits until the data are withdrawn) and without one (the lost
// pages read as zeros and the answer is thrown away): 503, never a wrong
// answer, never SIGBUS; served again once the file is whole.
TEST(LiveData, AFileCutShortInPlaceAnswers503UntilItIsWhole) {
  struct Case {
    bool leases;
    bool index;  // the index is cut, else the digits
  };
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.leases ? "with a lease, " : "without a lease, ") + (c.index ? "index" : "digits"));
    TempDir dir;
    const std::string path = dir.File("pi.txt");
    const std::string d = MillionDigits().substr(0, 200000);
    WriteFile(path, d);
    std::ostringstream log;
    LiveData data(OpenOrDie(path, path + ".idx"), Watched(path, c.leases, &log));
    const std::string cut = c.index ? path + ".idx" : path;
    const std::string whole = test::ReadFile(cut);
    const std::string late = "/getNumber.do?index=190000";
    const std::string deep = "/api/search?q=" + d.substr(150000, 12);
    ASSERT_EQ(data.Answer("GET", late).status, 200u);
    ASSERT_EQ(data.Answer("GET", deep).status, 200u);

    CutInPlace(cut, c.index ? 4096 : 100000);
    // The search reads both files beyond the cut; once it has failed, every
    // answer from these data does.
    for (const std::string& target : {deep, late, std::string("/api/digits?start=1&count=5")}) {
      const Reply r = data.Answer("GET", target);
      EXPECT_EQ(r.status, 503u) << target << ": " << r.body;
      EXPECT_EQ(r.body.find(d.substr(189990, 10)), std::string::npos) << target;
    }
    EXPECT_NE(data.Answer("GET", "/api/search?q=926").body.find("\"error\":\"unavailable\""), std::string::npos);
    EXPECT_EQ(data.ProtocolError(400).status, 400u);
    data.CheckNow();
    EXPECT_FALSE(data.available()) << log.str();

    RestoreInPlace(cut, whole);
    for (int i = 0; i < 5 && !data.available(); ++i) data.CheckNow();
    ASSERT_TRUE(data.available()) << log.str();
    const Reply r = data.Answer("GET", late);
    EXPECT_EQ(r.status, 200u);
    EXPECT_NE(r.body.find(d.substr(189989, 1)), std::string::npos);
    EXPECT_EQ(data.Answer("GET", deep).status, 200u);
    EXPECT_NE(data.Answer("GET", deep).body.find("\"position\":150001"), std::string::npos);
  }
}

}  // namespace
}  // namespace pl::service

namespace pl::service {
namespace {

// The checks of an open read the files through their maps: a file cut
// short and written again in place over and over while they run makes an
// open fail (or see the file whole), never ends the process.
TEST(PiIndexOpen, FilesCutShortWhileTheyAreCheckedFailTheOpen) {
  for (const bool index : {false, true}) {
    SCOPED_TRACE(index ? "index" : "digits");
    TempDir dir;
    const std::string path = dir.File("pi.txt");
    WriteFile(path, MillionDigits());
    OpenOrDie(path, path + ".idx");
    const std::string cut = index ? path + ".idx" : path;
    const std::string whole = test::ReadFile(cut);
    std::atomic<bool> done{false};
    std::thread writer([&] {
      while (!done.load()) {
        CutInPlace(cut, 4096);
        std::this_thread::sleep_for(1ms);
        RestoreInPlace(cut, whole);
        std::this_thread::sleep_for(1ms);
      }
    });
    IndexOptions options;
    options.build = false;
    int failed = 0;
    // Until the writer has met the checks a few times (at most 5,000 opens).
    for (int i = 0; i < 5000 && failed < 3; ++i) {
      std::string error;
      if (!PiIndex::Open(path, path + ".idx", options, error)) {
        ++failed;
        EXPECT_FALSE(error.empty());
      }
    }
    done = true;
    writer.join();
    EXPECT_EQ(failed, 3);
  }
}

}  // namespace
}  // namespace pl::service
