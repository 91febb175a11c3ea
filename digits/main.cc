// pi-digits: computes the first N digits of pi after the decimal point into a
// file, or verifies such a file. See run.h for the options.
#include <malloc.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "digits/run.h"

int main(int argc, char** argv) {
  // Numbers and buffers of 256 KiB and more are blocks of the computation's
  // own cache (large_blocks.h). Smaller ones come from glibc's heap: a fixed
  // mmap threshold keeps glibc from raising it and holding large freed
  // blocks there, and up to 32 MiB freed at the heap's top stay, rather
  // than going back and coming again as fresh pages at the next growth.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
  std::vector<std::string> args(argv + 1, argv + argc);
  return pl::digits::RunPiDigits(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
}
