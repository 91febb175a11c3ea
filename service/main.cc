// pi-service: the pi-digit web service. See run.h for the options.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "service/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return pl::service::RunPiService(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
}
