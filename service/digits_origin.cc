/*
 * Looks for the manifest beside the digits file and sorts it into one of four states: absent (an
 * error from exists counts as absent), unreadable, or read with a digit count that does or does
 * not match the served count.
 */
#include "service/digits_origin.h"

#include <filesystem>
#include <system_error>

namespace pl::service {

DigitsOrigin ReadDigitsOrigin(const std::string& digits_path, std::uint64_t served_digits) {
  DigitsOrigin origin;
  const std::filesystem::path path = digits::ManifestPath(digits_path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return origin;
  std::string error;
  origin.manifest = digits::ReadManifest(path, error);
  if (!origin.manifest) {
    origin.state = DigitsOrigin::kUnreadable;
  } else {
    origin.state = origin.manifest->digits == served_digits ? DigitsOrigin::kDescribes : DigitsOrigin::kOtherCount;
  }
  return origin;
}

}  // namespace pl::service
