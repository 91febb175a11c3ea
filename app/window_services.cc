/*
 * Turns a button's action into its work and builds the program's real services. RunButtonAction
 * dispatches on the action: the two lookups get the controls with the services' fetch and base
 * address, while the profile action hands the profile address to open_address. ProgramServices
 * fills WindowServices with FetchAnswer and the configured addresses.
 */
#include "app/window_services.h"

#include <utility>

#include "app/app_config.h"
#include "web/fetch_page.h"

namespace pl {

void RunButtonAction(ButtonAction action, Controls& controls, const WindowServices& services) {
  switch (action) {
    case ButtonAction::kLookUpPosition:
      LookUpPosition(controls, services.fetch, services.base_address);
      break;
    case ButtonAction::kLookUpDigits:
      LookUpDigits(controls, services.fetch, services.base_address);
      break;
    case ButtonAction::kOpenProfile:
      // The empty-function test comes first because calling an empty std::function throws
      // std::bad_function_call.
      if (services.open_address) services.open_address(services.profile_address);
      break;
    case ButtonAction::kNone:
      break;
  }
}

// Only received_headers is set; every other fetch option keeps its default.
Bytes FetchAnswer(const Text& url, Text* received_headers) {
  FetchOptions options;
  options.received_headers = received_headers;
  return FetchPage(url, options);
}

WindowServices ProgramServices(std::function<void(const Text&)> open_address) {
  WindowServices services;
  services.fetch = FetchAnswer;
  services.base_address = kServiceBaseAddress;
  services.open_address = std::move(open_address);
  services.profile_address = kProfileAddress;
  return services;
}

}  // namespace pl
