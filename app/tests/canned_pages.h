// Pages in the shape of the pi-digit service's answers (UTF-8, the values
// between the markers of text/page_markers.h, written out here by hand), for
// the handler and window tests.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace pl::testing {

inline Bytes Utf8(std::u8string_view s) { return Bytes(std::string_view(reinterpret_cast<const char*>(s.data()), s.size())); }

// The raw header text of an answer with this status line ("200 OK").
inline Text AnswerHeaders(std::string_view status) {
  return Text(std::string("HTTP/1.1 ") + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n");
}

// getNextIndex.do?number=926: found at place 5.
inline Bytes PositionFoundPage() {
  return Utf8(
      u8"<html><body><p>您要找的数字在小数点后第<strong class=\"text-primary\">5</strong>位</p>"
      u8"<p>前后数字：<span>1415</span><strong class=\"text-danger\">926</strong><span>5358979323</span></p>"
      u8"<p>执行用时<strong class=\"text-primary\">0.012</strong>秒</p></body></html>");
}

// getNextIndex.do?number=926 found, the page opening with a "<span>", a
// "<strong>" and a "：" of its own before the values' markers: a marker cut
// short ("<span>", "：", "<strong") would read the wrong text.
inline Bytes PositionFoundPageWithEarlierLookalikes() {
  return Utf8(
      u8"<html><body><p><span>圆周率</span>查找结果：<strong>926</strong></p>"
      u8"<p>您要找的数字在小数点后第<strong class=\"text-primary\">5</strong>位</p>"
      u8"<p>前后数字：<span>1415</span><strong class=\"text-danger\">926</strong><span>5358979323</span></p>"
      u8"<p>执行用时<strong class=\"text-primary\">0.012</strong>秒</p></body></html>");
}

// getNextIndex.do?number=0926: found at place 5379, ten digits before it.
inline Bytes PositionFoundWithTenDigitsBeforePage() {
  return Utf8(
      u8"<html><body><p>您要找的数字在小数点后第<strong class=\"text-primary\">5379</strong>位</p>"
      u8"<p>前后数字：<span>6609628049</span><strong class=\"text-danger\">0926</strong>"
      u8"<span>36019759882816133231</span></p>"
      u8"<p>执行用时<strong class=\"text-primary\">0.000012</strong>秒</p></body></html>");
}

// getNextIndex.do?number=...: the digits do not occur (the position is empty).
inline Bytes PositionNotFoundPage() {
  return Utf8(
      u8"<html><body><p>没有找到<strong class=\"text-primary\"></strong></p>"
      u8"<p>执行用时<strong class=\"text-primary\">0.300</strong>秒</p></body></html>");
}

// getNumber.do?index=5: the digit 9 with the digits around it.
inline Bytes DigitsFoundPage() {
  return Utf8(
      u8"<html><body><p>小数点后第<strong class=\"text-primary\">5</strong>位</p>"
      u8"<p>数字是：<span>1415</span><strong class = \"text-primary\">9</strong><span>2653589793</span></p>"
      u8"<p>执行用时<strong class=\"text-primary\">0.002</strong>秒</p></body></html>");
}

// getNumber.do?index=5, the page opening with a "<span>", a "<strong>" and
// a "：<span>" of its own before the values' markers.
inline Bytes DigitsFoundPageWithEarlierLookalikes() {
  return Utf8(
      u8"<html><body><p><span>圆周率</span>查看：<span>第5位</span><strong>附近</strong></p>"
      u8"<p>小数点后第<strong class=\"text-primary\">5</strong>位</p>"
      u8"<p>数字是：<span>1415</span><strong class = \"text-primary\">9</strong><span>2653589793</span></p>"
      u8"<p>执行用时<strong class=\"text-primary\">0.002</strong>秒</p></body></html>");
}

// getNumber.do?index=1000000000: the last place, ten digits before it and
// none after.
inline Bytes LastPlacePage() {
  return Utf8(
      u8"<html><body><p>小数点后第<strong class=\"text-primary\">1000000000</strong>位</p>"
      u8"<p>数字是：<span>1527504551</span><strong class = \"text-primary\">9</strong><span></span></p>"
      u8"<p>执行用时<strong class=\"text-primary\">0.000004</strong>秒</p></body></html>");
}

// getNumber.do?index=...: the place is outside the digits (empty place).
inline Bytes DigitsNotFoundPage() {
  return Utf8(
      u8"<html><body><p>小数点后第<strong class=\"text-primary\"></strong>位不在范围内</p>"
      u8"<p>执行用时<strong class=\"text-primary\">0.001</strong>秒</p></body></html>");
}

// An answer without any of the markers (an error page of some server).
inline Bytes PageWithoutMarkers() { return Utf8(u8"<html><body>503 Service Unavailable</body></html>"); }

}  // namespace pl::testing
