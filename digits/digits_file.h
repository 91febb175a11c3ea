// The digits file: its form, where it lives, its manifest, and the reader
// that maps it. Both programs take the file from here: pi-digits writes and
// verifies it, pi-service reads it with DigitsFile.
//
// The form. pi-digits writes exactly N ASCII digits, the digits of pi after
// the decimal point ("1415926535..."), with no "3." and no newline. The reader
// (DigitsFile) takes that, and also a text that begins "3." followed by the
// digits, as other pi programs write them; white space at the end (spaces,
// tabs, CR, LF) is not counted. Any other byte that is not a digit makes the
// file invalid (Validate names the first one).
//
// The manifest. Beside the file lies a small JSON manifest named after it
// with ".json" appended:
//
//   ~/.local/share/pi-lookup/pi-digits.txt
//   ~/.local/share/pi-lookup/pi-digits.txt.json
//
// It records the digit count, the file's SHA-256 and its Checksum64
// (checksum.h; fast enough for pi-service to check at every start), with how
// and when the digits were computed. A file that pi-digits wrote is complete
// only when its manifest exists and agrees with it: the writer renames the
// finished file into place first and writes the manifest last, both
// atomically (temporary file + rename); `pi-digits verify` checks a file
// against it. The reader does not read the manifest; pi-service does: it
// refuses a file that its manifest does not describe (count, Checksum64, or
// SHA-256 in manifests without one), and serves a file without a manifest
// with a warning.
//
//   std::string error;
//   auto m = pl::digits::ReadManifest(pl::digits::ManifestPath(file), error);
//   if (!m) { std::cerr << error; }
//   else if (m->digits >= 1000000000) { ... }
//
//   auto digits = pl::digits::DigitsFile::Open("pi-digits.txt", error);
//   if (!digits || !digits->Validate(2, error)) { std::cerr << error; }
//   std::string_view d = digits->digits();   // "14159265358979..."
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "digits/mapped_file.h"

namespace pl::digits {

// $XDG_DATA_HOME/pi-lookup when XDG_DATA_HOME is set to an absolute path,
// else $HOME/.local/share/pi-lookup. Does not create the folder. When neither
// variable is usable, returns the relative path ".local/share/pi-lookup".
std::filesystem::path DefaultDataDir();

// DefaultDataDir() / "pi-digits.txt".
std::filesystem::path DefaultDigitsPath();

// The manifest path of a digits file: the same path with ".json" appended
// ("pi-digits.txt" -> "pi-digits.txt.json").
std::filesystem::path ManifestPath(const std::filesystem::path& digits_path);

struct Manifest {
  std::uint64_t digits = 0;           // digits after the decimal point in the file
  std::string sha256;                 // lower-case hex SHA-256 of the file's bytes
  std::string checksum64;             // Checksum64Hex of the file's bytes; empty in older manifests
  std::string formula;                // how the digits were computed
  std::string date;                   // UTC, ISO 8601, when the run finished
  double seconds = 0;                 // wall time of the run
  std::uint64_t peak_memory_bytes = 0;  // peak resident memory of the run
  std::string kernel;                 // the transform kernel used ("avx512", "avx2", "portable")
  std::string memory_plan;            // the memory bound and how the run kept within it
  std::string verified;               // how the file was checked before it was kept
};

// Reads a manifest. On failure (missing, unreadable, not JSON, a field missing
// or of the wrong type, digits of 0, a SHA-256 that is not 64 hex digits, a
// checksum64 that is there but not 16)
// returns nullopt and sets `error` to a sentence naming the file and the fault.
std::optional<Manifest> ReadManifest(const std::filesystem::path& manifest_path,
                                     std::string& error);

// The manifest as JSON text (what WriteManifest stores).
std::string ManifestJson(const Manifest& manifest);

// Writes the manifest atomically: a temporary file beside it, flushed, then
// renamed over `manifest_path`. Returns false and sets `error` on failure.
bool WriteManifest(const std::filesystem::path& manifest_path, const Manifest& manifest,
                   std::string& error);

// The digits of a digits file, mapped into memory.
class DigitsFile {
 public:
  // Maps the file and finds where the digits start and end (see the form
  // above). Fails, with `error` set, when the file cannot be opened or holds
  // no digits. Checking every byte is left to Validate(), which reads the
  // whole file.
  static std::optional<DigitsFile> Open(const std::string& path, std::string& error);

  std::string_view digits() const { return digits_; }
  std::uint64_t count() const { return digits_.size(); }
  std::uint64_t file_size() const { return file_.size(); }
  // The whole file as mapped (the digits lie within it).
  const MappedFile& mapping() const { return file_; }
  // Where the digits start in the file: 2 after "3.", else 0.
  std::uint64_t offset() const { return offset_; }
  const std::string& path() const { return path_; }

  // True when every counted byte is a digit; else sets `error` to a sentence
  // naming the first offending byte (counted from 1 in the file).
  bool Validate(int threads, std::string& error) const;

 private:
  MappedFile file_;
  std::string path_;
  std::string_view digits_;
  std::uint64_t offset_ = 0;
};

}  // namespace pl::digits
