// page_markers.cc: the two forms of the service's page markers.
#include "text/page_markers.h"

namespace pl {

std::string_view MarkerUtf8(std::u8string_view marker) {
  return std::string_view(reinterpret_cast<const char*>(marker.data()), marker.size());
}

Text MarkerText(std::u8string_view marker) { return Utf8ToCp936(Bytes(MarkerUtf8(marker))); }

Text ValueBetweenMarkers(const Text& page, std::u8string_view left, std::u8string_view right) {
  return TextBetween(page, MarkerText(left), MarkerText(right));
}

}  // namespace pl
