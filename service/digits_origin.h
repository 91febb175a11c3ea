// digits_origin.h: how the served digits came about, as their manifest
// (digits/digits_file.h) tells it, read whenever the service opens its files
// (live_data.h); the help on the home page shows it.
//
//   DigitsOrigin origin = ReadDigitsOrigin("pi-digits.txt", index.size());
//   if (origin.state == DigitsOrigin::kDescribes) { ... origin.manifest->sha256 ... }
//
// The digits are checked against the manifest where the files are opened
// (pi_index.h); here it is only read for the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "digits/digits_file.h"

namespace pl::service {

struct DigitsOrigin {
  enum State {
    kNoManifest,   // no manifest beside the digits file
    kUnreadable,   // a manifest that cannot be read or is not of the manifest's form
    kOtherCount,   // a manifest of another number of digits than are served
    kDescribes,    // a manifest of as many digits as are served
  };
  State state = kNoManifest;
  std::optional<digits::Manifest> manifest;  // set for kOtherCount and kDescribes
};

// Reads the manifest beside `digits_path` (ManifestPath) and compares its
// digit count with `served_digits`. Never fails: a missing or broken
// manifest is a state of its own.
DigitsOrigin ReadDigitsOrigin(const std::string& digits_path, std::uint64_t served_digits);

}  // namespace pl::service
