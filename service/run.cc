#include "service/run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <systemd/sd-daemon.h>

#include "digits/digits_file.h"
#include "digits/memory_plan.h"
#include "service/live_data.h"
#include "service/pi_index.h"
#include "service/warm_up.h"

namespace pl::service {
namespace {

int AllCores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// A whole number from lo to hi (as strtol reads it).
bool ParseLong(const std::string& text, long lo, long hi, long& out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The exit code of a failure to open the index.
int ExitCodeOf(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kRefused: return 2;
    default: return kExitDataFailed;
  }
}

// Maps the digits and the index, building the index first when it is
// missing, stale, damaged or a rebuild was asked for; says on `err` what it
// did and how long it took. Nullopt when the digits or the index fail (said
// on `err`, with the exit code in `code`).
std::optional<PiIndex> OpenIndex(const Options& options, std::ostream& err, bool terminal, int& code) {
  const auto start = std::chrono::steady_clock::now();
  IndexOptions index_options;
  index_options.threads = std::min(options.server.threads, AllCores());
  index_options.progress = &err;
  index_options.terminal = terminal;
  index_options.force_rebuild = options.rebuild;
  index_options.memory_bound = options.build_memory;
  std::string error;
  OpenFailure failure = OpenFailure::kNone;
  auto index = PiIndex::Open(options.digits_path, options.index_path, index_options, error, &failure);
  if (!index) {
    err << "pi-service: " << error << "\n";
    code = ExitCodeOf(failure);
    return std::nullopt;
  }
  for (const std::string& note : index->notes()) err << "pi-service: " << note << "\n";
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (index->built()) {
    err << "pi-service: built the index " << options.index_path << " (" << index->build_reason() << ") for "
        << index->size() << " digits\n";
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", took);
  err << "pi-service: " << index->size() << " digits from " << options.digits_path << ", index "
      << options.index_path << ", ready in " << seconds << " s\n"
      << std::flush;
  return index;
}

// Serves `index`, and the files at its paths as they change, until SIGINT
// or SIGTERM; returns the exit code. Serves the socket that systemd hands
// over when there is one (socket activation), else listens on the address
// of the options; tells systemd when it is ready (Type=notify).
int Serve(PiIndex index, const Options& run, std::ostream& out, std::ostream& err) {
  ServerOptions options = run.server;
  LiveOptions live;
  live.digits_path = run.digits_path;
  live.index_path = run.index_path;
  live.threads = std::min(options.threads, AllCores());
  live.log = &err;
  LiveData data(std::move(index), live);
  const std::uint64_t open_files = RaiseOpenFileLimit();
  std::string error;
  options.listen_fd = SocketFromSystemd(error);
  if (!error.empty()) {
    err << "pi-service: " << error << "\n";
    return 1;
  }
  auto server = Server::Create(data, options, error);
  if (!server) {
    err << "pi-service: " << error << "\n";
    return 1;
  }
  if (server->max_connections() < options.max_connections) {
    err << "pi-service: at most " << server->max_connections() << " connections at once (open files limited to "
        << open_files << ")\n";
  }
  server->StopOnSignals();
  out << "pi-service: listening on http://" << server->host() << ":" << server->port() << "/"
      << (options.listen_fd >= 0 ? " (socket from systemd)" : "") << "\n"
      << std::flush;
  sd_notify(0, "READY=1");
  // Ready now; the maps are read in meanwhile, so that the first lookups
  // find their pages resident.
  // Each slice is read under a hold of the data as they are then, so that
  // files replaced meanwhile are warmed in their turn and a withdrawal
  // waits for one slice at most.
  WarmUp warm([&data](const WarmUp::Regions& read) {
    const LiveData::Use use = data.Acquire();
    if (!use) return false;
    read({use.index().digits(), use.index().index_bytes()});
    return true;
  });
  server->Run();
  sd_notify(0, "STOPPING=1");
  err << "pi-service: stopped\n";
  return 0;
}

}  // namespace

std::string Usage() {
  return "usage: pi-service [options]\n"
         "  --digits FILE         digits of pi after the decimal point (default: " +
         digits::DefaultDigitsPath().string() +
         ")\n"
         "  --index FILE          the index (default: the digits file with .idx added)\n"
         "  --listen HOST:PORT    address to serve on (default 127.0.0.1:8314; port 0: any free port)\n"
         "  --threads N           threads serving requests and building the index (default: all cores)\n"
         "  --max-connections N   open connections at most; more get 503 (default 10000)\n"
         "  --idle-timeout SEC    close a connection quiet for this long (default 30)\n"
         "  --build-index         build the index if needed, then exit without serving\n"
         "  --rebuild-index       build the index even if a matching one exists\n"
         "  --build-memory SIZE   most memory an index build may take, such as 3G or 2500M\n"
         "                        (default: half of this machine's memory)\n"
         "  --help                this text\n";
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::ostream& err) {
  Options o;
  o.digits_path = digits::DefaultDigitsPath().string();
  o.server.threads = AllCores();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string* {
      if (i + 1 >= args.size()) {
        err << "pi-service: " << arg << " needs a value\n";
        return nullptr;
      }
      return &args[++i];
    };
    // A whole number from lo to hi; `wants` says which, should it be another.
    auto number = [&](long lo, long hi, const char* wants) -> std::optional<long> {
      const std::string* v = value();
      if (!v) return std::nullopt;
      long n = 0;
      if (!ParseLong(*v, lo, hi, n)) {
        err << "pi-service: " << arg << " wants " << wants << "\n";
        return std::nullopt;
      }
      return n;
    };
    const std::string* v = nullptr;
    std::optional<long> n;
    if (arg == "--digits") {
      if (!(v = value())) return std::nullopt;
      o.digits_path = *v;
    } else if (arg == "--index") {
      if (!(v = value())) return std::nullopt;
      o.index_path = *v;
    } else if (arg == "--listen") {
      if (!(v = value())) return std::nullopt;
      if (!ParseListen(*v, o.server.address, o.server.port)) {
        err << "pi-service: --listen wants HOST:PORT, such as 127.0.0.1:8314 or [::1]:8314, not " << *v << "\n";
        return std::nullopt;
      }
    } else if (arg == "--threads") {
      if (!(n = number(1, 256, "a number from 1 to 256"))) return std::nullopt;
      o.server.threads = static_cast<int>(*n);
    } else if (arg == "--max-connections") {
      if (!(n = number(1, 1000000, "a number from 1 to 1000000"))) return std::nullopt;
      o.server.max_connections = static_cast<int>(*n);
    } else if (arg == "--idle-timeout") {
      if (!(n = number(1, 86400, "seconds from 1 to 86400"))) return std::nullopt;
      o.server.idle_timeout = std::chrono::seconds(*n);
    } else if (arg == "--build-index") {
      o.build_only = true;
    } else if (arg == "--rebuild-index") {
      o.rebuild = true;
    } else if (arg == "--build-memory") {
      if (!(v = value())) return std::nullopt;
      const std::optional<std::uint64_t> size = digits::ParseSize(*v);
      if (!size) {
        err << "pi-service: --build-memory wants a size such as 3G, 2.5G or 2500M, not " << *v << "\n";
        return std::nullopt;
      }
      o.build_memory = *size;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
      return o;
    } else {
      err << "pi-service: unknown option " << arg << "\n" << Usage();
      return std::nullopt;
    }
  }
  if (o.index_path.empty()) o.index_path = PiIndex::DefaultPath(o.digits_path);
  return o;
}

int RunPiService(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 bool terminal) {
  const std::optional<Options> options = ParseOptions(args, err);
  if (!options) return 2;
  if (options->help) {
    out << Usage();
    return 0;
  }
  int code = 0;
  std::optional<PiIndex> index = OpenIndex(*options, err, terminal, code);
  if (!index) return code;
  if (options->build_only) return 0;
  return Serve(std::move(*index), *options, out, err);
}

}  // namespace pl::service
