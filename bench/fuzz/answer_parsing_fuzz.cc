// Fuzzes how the window reads what comes back from the network: the page
// converted to code page 936 (Utf8ToCp936), its values cut out between
// markers (TextBetween, TextBefore, the markers of the lookup pages), and
// the URL, header and cookie routines of web/.
//
// The input: a flags byte, a start byte, then fields separated by zero
// bytes: a URL, a header block, the cookies held, the cookies received, a
// left marker, a right marker, and last the page as UTF-8 bytes (the rest of
// the input, zero bytes included). Missing fields are empty.
//
// Each routine is checked against what its comment promises: a value cut
// out stands between its markers in the page, a page converted to code page
// 936 comes back the same through UTF-8, a host holds no "/", "?" or "#", a
// path begins with "/" and ends the URL, a request-line path holds no blank
// or control byte, a header block keeps exactly its lines with a colon,
// merged cookies hold no deletion mark and no item twice.
//
// Built with clang, these routines' narrow literals are UTF-8 instead of
// code page 936 (clang has no such execution character set): the ones on
// the paths fuzzed here are ASCII, but for "#引号", which text/extract.cc
// spells as its code page 936 bytes, and the fatal error texts, which only
// a failing converter shows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fuzz/fuzz_support.h"
#include "text/page_markers.h"
#include "text/text.h"
#include "web/cookies.h"
#include "web/headers.h"
#include "web/url.h"

namespace {

using pl::Text;
using pl::fuzz::Mismatch;
using pl::fuzz::Shown;

std::string Folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool Contains(std::string_view hay, std::string_view needle, bool ignore_case) {
  return ignore_case ? Folded(hay).find(Folded(needle)) != std::string::npos
                     : hay.find(needle) != std::string_view::npos;
}

// The lines of a text between CR LF pairs, stepping by character as the
// text routines do (a byte of 0x80 or above starts a two-byte character, so
// its second byte never begins a CR LF).
std::vector<std::string_view> Lines(std::string_view t) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  for (std::size_t i = 0; i < t.size();) {
    if (static_cast<unsigned char>(t[i]) >= 0x80) {
      i += 2;
    } else if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
      lines.push_back(t.substr(from, i - from));
      i += 2;
      from = i;
    } else {
      ++i;
    }
  }
  lines.push_back(t.substr(std::min(from, t.size())));
  return lines;
}

// The first `c` (an ASCII byte) in t, stepping by character; npos when none.
std::size_t FindChar(std::string_view t, char c) {
  for (std::size_t i = 0; i < t.size(); i += static_cast<unsigned char>(t[i]) >= 0x80 ? 2 : 1) {
    if (t[i] == c) return i;
  }
  return std::string_view::npos;
}

void CheckConversion(const pl::Bytes& utf8) {
  const Text page = pl::Utf8ToCp936(utf8);
  const std::string_view in = utf8.view().substr(0, utf8.view().find('\0'));
  if (page.view().find('\0') != std::string_view::npos) Mismatch("a zero byte in a converted page");
  if (page.view().size() > in.size()) {
    Mismatch("the page grew in conversion: " + Shown(in) + " -> " + Shown(page.view()));
  }
  bool ascii = true;
  for (const char c : in) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && page.view() != in) Mismatch("ASCII changed in conversion: " + Shown(in));
  // What the conversion gives is code page 936 throughout: through UTF-8
  // and back it is the same.
  const std::string again = pl::Cp936ToUtf8(page);
  if (!(pl::Utf8ToCp936(pl::Bytes(again)) == page)) {
    Mismatch("a converted page does not come back through UTF-8: " + Shown(page.view()));
  }
}

// Any text through UTF-8 and back settles after one round.
void CheckRoundTrip(const Text& t) {
  const std::string once = pl::Cp936ToUtf8(t);
  const std::string twice = pl::Cp936ToUtf8(pl::Utf8ToCp936(pl::Bytes(once)));
  if (once != twice) Mismatch("code page 936 through UTF-8 changes twice: " + Shown(t.view()));
}

void CheckBetween(const Text& page, const Text& left, const Text& right, int start, bool ignore_case) {
  const Text v = pl::TextBetween(page, left, right, start, ignore_case);
  if (v.empty()) return;
  const Text l = pl::ReplaceText(left, "#\xD2\xFD\xBA\xC5", "\"", true);
  const Text r = pl::ReplaceText(right, "#\xD2\xFD\xBA\xC5", "\"", true);
  const Text around = pl::Concat(l, v, r);
  if (!Contains(page.view(), around.view(), ignore_case)) {
    Mismatch("TextBetween cut \"" + Shown(v.view()) + "\", which does not stand between \"" + Shown(l.view()) +
             "\" and \"" + Shown(r.view()) + "\" in " + Shown(page.view()));
  }
}

void CheckBefore(const Text& page, const Text& delimiter, int start, bool ignore_case) {
  const Text v = pl::TextBefore(page, delimiter, start, ignore_case);
  if (v.empty()) return;
  const std::string_view p = page.view();
  if (p.substr(0, v.view().size()) != v.view() ||
      (ignore_case ? Folded(p.substr(v.view().size(), delimiter.view().size())) != Folded(delimiter.view())
                   : p.substr(v.view().size(), delimiter.view().size()) != delimiter.view())) {
    Mismatch("TextBefore gave \"" + Shown(v.view()) + "\", which is not what stands before \"" +
             Shown(delimiter.view()) + "\" in " + Shown(p));
  }
}

void CheckUrl(const Text& url, std::uint8_t flags) {
  const bool domain_only = flags & 1;
  const bool keep_port = flags & 2;
  for (const Text& host : {pl::HostOf(url, domain_only, keep_port),
                           pl::HostOf(url, domain_only, keep_port, static_cast<int>(flags >> 4) - 2)}) {
    const std::string_view h = host.view();
    if (FindChar(h, '/') != std::string_view::npos || FindChar(h, '?') != std::string_view::npos ||
        FindChar(h, '#') != std::string_view::npos || h.size() > url.view().size()) {
      Mismatch("host \"" + Shown(host.view()) + "\" of " + Shown(url.view()));
    }
    for (std::size_t i = 0; i < host.view().size(); ++i) {
      const auto c = static_cast<unsigned char>(host.view()[i]);
      if (c >= 0x80) {
        ++i;  // the second byte of a character keeps its case
      } else if (c >= 'A' && c <= 'Z') {
        Mismatch("host \"" + Shown(host.view()) + "\" not in lower case, of " + Shown(url.view()));
      }
    }
  }
  (void)pl::PortOf(url);
  const Text path = pl::PathOf(url);
  const std::string_view p = path.view();
  const std::string_view u = url.view();
  if (p.empty() || p[0] != '/') Mismatch("path \"" + Shown(p) + "\" of " + Shown(u));
  const bool ends_url = u.size() >= p.size() && u.substr(u.size() - p.size()) == p;
  const bool slash_added = p.size() - 1 <= u.size() && u.substr(u.size() - (p.size() - 1)) == p.substr(1);
  if (!ends_url && !slash_added) {
    Mismatch("path \"" + Shown(p) + "\" of " + Shown(u));
  }
  const Text line = pl::RequestLinePath(path);
  for (const char c : line.view()) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) Mismatch("a blank or control byte in the request line path of " + Shown(p));
  }
}

void CheckHeaders(const Text& block, const Text& url, const Text& cookies, bool post) {
  // NormalizeHeaders keeps exactly the lines with a colon, in order, with
  // only letters of their names upper-cased.
  const Text normal = pl::NormalizeHeaders(block);
  std::vector<std::string_view> kept;
  for (const std::string_view line : Lines(block.view())) {
    if (FindChar(line, ':') != std::string_view::npos) kept.push_back(line);
  }
  const std::vector<std::string_view> got = normal.empty() ? std::vector<std::string_view>{} : Lines(normal.view());
  bool same = got.size() == kept.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) {
    const std::size_t colon = FindChar(kept[i], ':');
    same = got[i].size() == kept[i].size();
    for (std::size_t j = 0; same && j < got[i].size(); ++j) {
      const char a = kept[i][j];
      const char b = got[i][j];
      same = a == b || (j < colon && a >= 'a' && a <= 'z' && b == a - 'a' + 'A');
    }
  }
  if (!same) Mismatch("NormalizeHeaders of " + Shown(block.view()) + " gave " + Shown(normal.view()));

  for (const std::string_view line : kept) {
    const Text value = pl::HeaderValue(Text(line));
    const std::string_view v = value.view();
    // Trimming cuts a character left unfinished at the end and keeps the
    // blanks before it: only a value that ends in a whole character must
    // not end in a blank.
    std::size_t last = 0;  // where the last character begins
    for (std::size_t i = 0; i < line.size(); i += static_cast<unsigned char>(line[i]) >= 0x80 ? 2 : 1) last = i;
    const bool unfinished = !line.empty() && last == line.size() - 1 && static_cast<unsigned char>(line[last]) >= 0x80;
    std::size_t v_last = 0;
    for (std::size_t i = 0; i < v.size(); i += static_cast<unsigned char>(v[i]) >= 0x80 ? 2 : 1) v_last = i;
    if (!v.empty() && (v.front() == ' ' || (!unfinished && v_last == v.size() - 1 && v.back() == ' '))) {
      Mismatch("HeaderValue of " + Shown(line) + " untrimmed");
    }
    if (line.find(v, FindChar(line, ':') + 1) == std::string_view::npos) {
      Mismatch("HeaderValue \"" + Shown(v) + "\" is not in " + Shown(line));
    }
  }

  Text completed = block;
  pl::AddDefaultHeaders(completed, url, post);
  const std::string_view c = completed.view();
  if (!block.empty() && c.substr(0, block.view().size()) != block.view()) {
    Mismatch("AddDefaultHeaders changed the block " + Shown(block.view()));
  }
  for (const char* name : {"accept", "referer", "accept-language"}) {
    if (!Contains(c, name, true)) Mismatch(std::string("AddDefaultHeaders left out ") + name);
  }
  if (post && !Contains(c, "content-type", true)) Mismatch("AddDefaultHeaders left out the POST's content type");

  Text with_cookies = completed;
  pl::AddCookieLine(with_cookies, cookies);
  const std::string expected =
      cookies.empty()
          ? std::string(c)
          : std::string(c) + "\r\n" + (pl::FindText(cookies, "Cookie:") == -1 ? "Cookie: " : "") +
                std::string(cookies.view());
  if (with_cookies.view() != expected) Mismatch("AddCookieLine with " + Shown(cookies.view()));
}

void CheckCookies(const Text& held_in, const Text& received_in) {
  Text held = held_in;
  Text received = received_in;
  const Text merged = pl::MergeCookies(held, received);
  if (!(merged == held)) Mismatch("MergeCookies returned other cookies than it left in `held`");
  const pl::TextArray items = pl::SplitText(merged, "; ");
  std::vector<std::string_view> seen;
  for (const Text& item : items) {
    const std::string_view v = item.view();
    if (v.size() >= 8 && v.substr(v.size() - 8) == "=deleted") {
      Mismatch("a deletion mark kept: " + Shown(merged.view()) + " from " + Shown(held_in.view()) + " and " +
               Shown(received_in.view()));
    }
    for (const std::string_view s : seen) {
      if (s == v) Mismatch("a cookie kept twice: " + Shown(merged.view()) + " from " + Shown(held_in.view()) +
                           " and " + Shown(received_in.view()));
    }
    seen.push_back(v);
  }
  for (const Text& item : pl::SplitText(received, "; ")) {
    const std::string_view v = item.view();
    if (v.empty()) continue;
    if (v.size() >= 8 && v.substr(v.size() - 8) == "=deleted") continue;
    if (pl::IndexOfText(items, item) == -1) {
      Mismatch("the received cookie \"" + Shown(v) + "\" is lost: " + Shown(merged.view()));
    }
  }
  const Text unique = pl::UniqueItems(held_in, "; ");
  const pl::TextArray unique_items = pl::SplitText(unique, "; ");
  for (const Text& item : pl::SplitText(held_in, "; ")) {
    // (A lone empty item joins to the empty text, which has no items.)
    if (!item.empty() && pl::IndexOfText(unique_items, item) == -1) Mismatch("UniqueItems lost \"" + Shown(item.view()) + "\"");
  }
  for (int i = 1; i <= pl::ArraySize(unique_items); ++i) {
    if (pl::IndexOfText(unique_items, unique_items.Item(i, {0, 0})) != i) {
      Mismatch("UniqueItems kept \"" + Shown(unique_items.Item(i, {0, 0}).view()) + "\" twice");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pl::fuzz::Input in(data, size);
  const std::uint8_t flags = in.Byte();
  const int start = static_cast<int>(in.Byte() % 24) - 4;
  std::string_view rest = in.Rest();
  auto field = [&rest]() {
    const std::size_t end = rest.find('\0');
    const std::string_view f = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return Text(f);
  };
  const Text url = field();
  const Text block = field();
  const Text held = field();
  const Text received = field();
  const Text left = field();
  const Text right = field();
  const pl::Bytes body(rest);
  const bool ignore_case = flags & 4;

  CheckConversion(body);
  const Text page = pl::Utf8ToCp936(body);
  // The values the window cuts out of the two lookup pages.
  namespace m = pl::page_markers;
  const std::u8string_view pairs[][2] = {{m::kValueStart, m::kValueEnd},       {m::kBeforeMatchStart, m::kDigitsEnd},
                                         {m::kFollowingStart, m::kDigitsEnd}, {m::kTimeStart, m::kValueEnd},
                                         {m::kBeforePlaceStart, m::kDigitsEnd}, {m::kDigitStart, m::kValueEnd}};
  for (const auto& pair : pairs) CheckBetween(page, pl::MarkerText(pair[0]), pl::MarkerText(pair[1]), 0, false);
  CheckBetween(page, left, right, start, ignore_case);
  CheckBefore(page, left, start, ignore_case);
  CheckRoundTrip(left);

  CheckUrl(url, flags);
  CheckHeaders(block, url, held, flags & 8);
  CheckCookies(held, received);
  return 0;
}
