// index_build.h: builds pi-service's index file (index_format.h) from a
// digits file. PiIndex::Open calls it when the index is missing or stale.
//
//   pl::service::IndexOptions options;
//   options.progress = &std::cerr;  // the bar and the stage times
//   if (!pl::service::BuildIndex(file, pl::digits::Checksum64(file.digits(), 2),
//                                "pi-digits.txt.idx", options, error)) { ... }
//
// Every byte of the digits is checked first (a file that is not digits gets
// no index). The index is built in memory and written out in one sequential
// pass to a temporary file beside `index_path`, flushed to disk and renamed
// into place, so a reader never maps a half-written index.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "digits/digits_file.h"

namespace pl::service {

struct IndexOptions {
  int threads = 2;                    // threads for building and checking
  std::ostream* progress = nullptr;   // the build's progress bar and stage times; none when null
  bool terminal = false;              // `progress` is a terminal: the bar is redrawn in place
  bool force_rebuild = false;         // build even when a matching index exists
};

// Builds the index of `file`, whose digits have the 64-bit checksum
// `checksum`, at `index_path`. False with `error` set when the digits are
// not all digits or memory or the disk fails.
bool BuildIndex(const digits::DigitsFile& file, std::uint64_t checksum, const std::string& index_path,
                const IndexOptions& options, std::string& error);

}  // namespace pl::service
