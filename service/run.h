// The pi-service command line, as functions the tests can call.
//
//   pi-service [--digits FILE] [--index FILE] [--listen 127.0.0.1:8314] [--threads N]
//              [--max-connections N] [--idle-timeout SEC] [--build-index] [--rebuild-index]
//              [--build-memory SIZE]
//
// Maps the digits file and its index (building the index first when it is
// missing or stale), then answers HTTP on the given address (or on the
// listening socket systemd hands over, when it starts the program for a
// socket unit) until SIGINT or SIGTERM. Prints "pi-service: listening on
// http://HOST:PORT/" on `out` when ready, and tells systemd (sd_notify);
// then reads the maps in the background (warm_up.h).
//
// Exit codes: 0 stopped cleanly (or the index is ready with --build-index,
// or --help); 1 the address failed (it may be free again later); 2 refused
// before any work: bad options, an index path that is the digits file or an
// existing file that is not an index, a --build-memory too small for any
// build; 3 the digits or the index failed: the digits missing, not digits
// or not those of their manifest, the index unreadable or not buildable
// (its folder cannot be written or lacks the room, the build failed).
// Starting again helps with none of 2 and 3 until someone mends the files
// or the options, so a service manager should not restart on them
// (kExitDataFailed).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "service/http_server.h"

namespace pl::service {

// The exit code when the digits or the index cannot be served.
inline constexpr int kExitDataFailed = 3;

struct Options {
  std::string digits_path;  // default: digits::DefaultDigitsPath()
  std::string index_path;   // default: PiIndex::DefaultPath(digits_path)
  ServerOptions server;     // threads default to all cores
  bool build_only = false;  // --build-index
  bool rebuild = false;     // --rebuild-index
  std::uint64_t build_memory = 0;  // --build-memory in bytes; 0: from the machine (DefaultBuildMemory)
  bool help = false;        // --help: the usage, nothing else
};

// The usage text, with the default digits file.
std::string Usage();

// Parses the options (`args` excludes the program name). On a bad option
// writes "pi-service: ..." (and for an unknown option the usage) to `err`
// and returns nullopt. --help stops the parsing: what follows it is not read.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::ostream& err);

// The whole program: parses `args`, opens (or builds) the index, then
// serves until SIGINT or SIGTERM. The ready line goes to `out`; messages,
// and the index build's progress bar (redrawn in place when `terminal`), go
// to `err`. Returns the exit code.
int RunPiService(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 bool terminal);

}  // namespace pl::service
