/*
 * Finds the default data directory and digits path, reads, checks and atomically writes the JSON
 * manifest beside the digits file, and opens a digits file by mapping it. Opening trims an
 * optional "3." prefix and trailing white space to leave a view of the digits alone. ReadManifest
 * accepts the field names ManifestJson writes, so a written manifest reads back. Validate then
 * scans the view Open found, in parallel slices.
 */
#include "digits/digits_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace pl::digits {

namespace fs = std::filesystem;

fs::path DefaultDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when absolute; a relative or empty value falls through to HOME, and
  // an empty HOME leaves a relative path.
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / "pi-lookup";
  const char* home = std::getenv("HOME");
  fs::path base = (home != nullptr && home[0] != '\0') ? fs::path(home) : fs::path();
  return base / ".local" / "share" / "pi-lookup";
}

fs::path DefaultDigitsPath() { return DefaultDataDir() / "pi-digits.txt"; }

// Appending to the path keeps the extension: "a.txt" becomes "a.txt.json", where replace_extension
// would give "a.json".
fs::path ManifestPath(const fs::path& digits_path) {
  fs::path p = digits_path;
  p += ".json";
  return p;
}

std::optional<Manifest> ReadManifest(const fs::path& manifest_path, std::string& error) {
  std::ifstream in(manifest_path, std::ios::binary);
  if (!in) {
    error = "cannot open the manifest " + manifest_path.string();
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns bad JSON into a discarded value, which the next check
  // rejects.
  nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) {
    error = "the manifest " + manifest_path.string() + " is not a JSON object";
    return std::nullopt;
  }
  // Sets the error naming the field and yields nullopt, for every required-field failure below.
  auto bad = [&](const char* field) {
    error = "the manifest " + manifest_path.string() + " has no valid \"" + field + "\"";
    return std::nullopt;
  };
  Manifest m;
  // An unsigned-number check rejects counts such as -5 or 1.5.
  if (!j.contains("digits") || !j["digits"].is_number_unsigned()) return bad("digits");
  m.digits = j["digits"].get<std::uint64_t>();
  if (m.digits == 0) return bad("digits");
  if (!j.contains("sha256") || !j["sha256"].is_string()) return bad("sha256");
  m.sha256 = j["sha256"].get<std::string>();
  // Only lower-case hex passes; an upper-case digest is rejected.
  if (m.sha256.size() != 64 ||
      m.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
    return bad("sha256");
  // A missing checksum64 is accepted and left empty; a present but malformed one is rejected.
  if (j.contains("checksum64")) {
    if (!j["checksum64"].is_string()) return bad("checksum64");
    m.checksum64 = j["checksum64"].get<std::string>();
    if (m.checksum64.size() != 16 || m.checksum64.find_first_not_of("0123456789abcdef") != std::string::npos)
      return bad("checksum64");
  }
  // The descriptive fields are optional: a manifest without them still
  // describes the file.
  if (j.contains("formula") && j["formula"].is_string()) m.formula = j["formula"];
  if (j.contains("date") && j["date"].is_string()) m.date = j["date"];
  if (j.contains("seconds") && j["seconds"].is_number()) m.seconds = j["seconds"];
  if (j.contains("peak_memory_bytes") && j["peak_memory_bytes"].is_number_unsigned())
    m.peak_memory_bytes = j["peak_memory_bytes"];
  if (j.contains("kernel") && j["kernel"].is_string()) m.kernel = j["kernel"];
  if (j.contains("verified") && j["verified"].is_string()) m.verified = j["verified"];
  if (j.contains("memory_plan") && j["memory_plan"].is_string()) m.memory_plan = j["memory_plan"];
  return m;
}

std::string ManifestJson(const Manifest& m) {
  nlohmann::ordered_json j;
  j["digits"] = m.digits;
  j["sha256"] = m.sha256;
  // Empty checksum64 and memory_plan are left out; ordered_json keeps the fields in the order
  // written here.
  if (!m.checksum64.empty()) j["checksum64"] = m.checksum64;
  j["formula"] = m.formula;
  j["date"] = m.date;
  j["seconds"] = m.seconds;
  j["peak_memory_bytes"] = m.peak_memory_bytes;
  j["kernel"] = m.kernel;
  j["verified"] = m.verified;
  if (!m.memory_plan.empty()) j["memory_plan"] = m.memory_plan;
  return j.dump(2) + "\n";
}

bool WriteManifest(const fs::path& manifest_path, const Manifest& m, std::string& error) {
  const std::string text = ManifestJson(m);
  fs::path tmp = manifest_path;
  tmp += ".tmp";
  // The temporary file lies beside the target, so the rename replaces it in one step and readers
  // see the old or the new manifest, never a partial one.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write " + tmp.string();
    return false;
  }
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // fsync and close come first in each expression, so they run even after an earlier failure and
  // the descriptor is always closed; fsync puts the text on disk before the rename.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // On any failure the temporary file is removed and the existing manifest is left as it was.
  if (!ok || std::rename(tmp.c_str(), manifest_path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    error = "cannot write the manifest " + manifest_path.string();
    return false;
  }
  return true;
}

std::optional<DigitsFile> DigitsFile::Open(const std::string& path, std::string& error) {
  auto file = MappedFile::OpenRead(path, error);
  if (!file) return std::nullopt;
  DigitsFile d;
  d.path_ = path;
  d.file_ = std::move(*file);
  std::string_view all = d.file_.view();
  // The "3." before the digits and the blanks after them are read through
  // the descriptor, not the map: a file cut short meanwhile gives a short
  // read and an error here instead of SIGBUS.
  const int fd = d.file_.fd();
  const auto changed = [&] {
    error = path + " changed while it was read";
    return std::nullopt;
  };
  char head[2];
  // Files shorter than 2 bytes skip the prefix check, leaving offset 0.
  if (all.size() >= 2) {
    if (pread(fd, head, 2, 0) != 2) return changed();
    if (head[0] == '3' && head[1] == '.') d.offset_ = 2;
  }
  std::size_t end = all.size();
  char tail[4096];
  // Walks backward up to 4096 bytes at a time, dropping trailing blanks, and stops at the first
  // window holding a non-blank byte. For "3.1415\n\n", size 8 and offset 2 give a 6-byte window,
  // k=4, end=6, digits "1415".
  while (end > d.offset_) {
    const std::size_t n = std::min(sizeof tail, end - static_cast<std::size_t>(d.offset_));
    if (pread(fd, tail, n, static_cast<off_t>(end - n)) != static_cast<ssize_t>(n)) return changed();
    std::size_t k = n;
    while (k > 0 && (tail[k - 1] == '\n' || tail[k - 1] == '\r' || tail[k - 1] == ' ' || tail[k - 1] == '\t')) --k;
    end -= n - k;
    if (k > 0) break;
  }
  // The view points into the mapping held by file_.
  d.digits_ = all.substr(static_cast<std::size_t>(d.offset_), end - static_cast<std::size_t>(d.offset_));
  // A file holding only "3." or blanks fails here.
  if (d.digits_.empty()) {
    error = path + " holds no digits";
    return std::nullopt;
  }
  return d;
}

bool DigitsFile::Validate(int threads, std::string& error) const {
  threads = std::max(1, threads);
  const std::size_t n = digits_.size();
  // Each thread's slot starts at n, meaning no bad byte.
  std::vector<std::size_t> bad(static_cast<std::size_t>(threads), n);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Slices split n evenly: n=10 on 3 threads gives [0,3), [3,6) and [6,10).
      std::size_t from = n * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads);
      std::size_t to = n * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(threads);
      for (std::size_t i = from; i < to; ++i) {
        // Unsigned wrap makes bytes below '0' large, so one comparison rejects bytes on both sides
        // of the digits.
        if (static_cast<unsigned char>(digits_[i] - '0') > 9) {
          // Each thread stops at the first bad byte of its slice; since slices are in order, the
          // smallest slot is the first bad byte overall.
          bad[static_cast<std::size_t>(t)] = i;
          return;
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  std::size_t first = *std::min_element(bad.begin(), bad.end());
  if (first == n) return true;
  // Adding offset_ and 1 gives the 1-based file position: in "3.14x5", first=2 and offset 2 give
  // byte 5.
  error = path_ + ": byte " + std::to_string(first + offset_ + 1) +
          " is not a digit; a digits file holds only the digits 0-9 after the decimal point "
          "(optionally after \"3.\")";
  return false;
}

}  // namespace pl::digits
