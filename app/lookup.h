// lookup.h: the handlers of the two lookup pages.
//
// Each asks the pi-digit service one question and writes the answer into the
// labels of its page, through the control operations and a page-fetching
// function handed in (FetchPage in the program, a canned answer in tests):
//
//   pl::MemoryControls c;
//   c.WriteText("编辑框1", "926");
//   pl::LookUpPosition(c, pl::FetchAnswer, "http://127.0.0.1:8314/");  // app/window_services.h
//   // c.ReadText("透明标签6") == "5"
#pragma once

#include <functional>

#include "app/controls.h"
#include "text/text.h"

namespace pl {

// One GET request for the address: the answer's body, and its raw header
// text (status line first) in *received_headers. A failed request gives
// empty Bytes and leaves *received_headers as it was.
using FetchFunction = std::function<Bytes(const Text& url, Text* received_headers)>;

// The first page: where the digits of 编辑框1 first occur. Asks
// base + "getNextIndex.do?number=" + the box's text (unencoded), keeps the
// page text in 编辑框2 and shows the position, the digits around it and the
// service's time, or the not-found state: "没找到！" when the answer held no
// position, "无法连接到服务器！" when the request got no answer at all or
// the answer's status is 5xx (the service failing, or a proxy in front of
// it saying so).
void LookUpPosition(Controls& controls, const FetchFunction& fetch, const Text& base_address);

// The second page: the digits around the place of 编辑框3. Asks
// base + "getNumber.do?index=" + the box's text, keeps the page text in
// 编辑框4 and shows the place, the digits before, at and after it and the
// service's time, or the no-answer state ("没找到！", or "无法连接到服务器！"
// as on the first page).
void LookUpDigits(Controls& controls, const FetchFunction& fetch, const Text& base_address);

// The status of an answer from its raw header text ("HTTP/1.1 503 ..." gives
// 503); 0 when the text holds no status line.
int AnswerStatus(const Text& raw_headers);

}  // namespace pl
