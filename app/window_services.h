// window_services.h: what a window back end is handed from outside, the same
// for every toolkit.
//
//   pl::MainWindow window(pl::ProgramServices(pl::OpenInBrowser));
//
// Tests build their own WindowServices with a canned fetch and base address.
// RunButtonAction is what a click on a button does, the same in every back
// end.
#pragma once

#include <functional>

#include "app/controls.h"
#include "app/lookup.h"
#include "app/window_definition.h"
#include "text/text.h"

namespace pl {

struct WindowServices {
  FetchFunction fetch;
  Text base_address;
  std::function<void(const Text&)> open_address;  // 按钮3; its failure is silent
  Text profile_address;
};

// What a click on a button of this action runs: one of the two lookup
// handlers over the controls with the services' fetch and base address, or
// the profile page handed to open_address (nothing when there is none);
// kNone runs nothing. Both back ends wire their buttons to this.
void RunButtonAction(ButtonAction action, Controls& controls, const WindowServices& services);

// The program's fetch: FetchPage with the address alone, a GET with every
// default, handing back the answer's raw header text as well.
Bytes FetchAnswer(const Text& url, Text* received_headers);

// The program's own services: FetchAnswer, the service's base address and the
// profile page built in at configure time, and the back end's way to open an
// address in the browser.
WindowServices ProgramServices(std::function<void(const Text&)> open_address);

}  // namespace pl
