/*
 * Handles the files around an index build: it refuses an index path that is the digits file or a
 * foreign file, serializes builders with a flock on a sibling ".lock" file, removes temporaries
 * left by dead builders, and creates, reserves and renames the new index into place. A fixed table
 * of slots, shared with a SIGINT/SIGTERM handler, holds the names of temporaries being written so
 * that the handler can unlink them. The handler is installed when the first slot is taken, and the
 * earlier dispositions come back when the last slot is given back. A NewIndexFile takes a slot in
 * Create, names it once its file has a name, and gives it back through Forget.
 */
#include "service/index_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "service/index_format.h"

namespace pl::service {
namespace {

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A bare name such as "pi.idx" has an empty parent, so "." keeps the temporaries and the folder
// fsync in the working folder.
std::string FolderOf(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

std::string NameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The prefix of every temporary name of the index at `index_path`.
std::string TemporaryPrefix(const std::string& index_path) { return NameOf(index_path) + ".tmp."; }

// A name beside `index_path` that nobody can guess: the process and 64
// random bits.
std::string UnpredictableName(const std::string& index_path) {
  std::uint64_t bits = 0;
  // With flags 0, getrandom may block until the entropy pool is ready. On failure or a short read,
  // the bits come from a stack address mixed with the steady clock, and O_EXCL still refuses any
  // name that exists.
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&bits)) ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char tail[40];
  std::snprintf(tail, sizeof tail, "%d.%016llx", static_cast<int>(getpid()), static_cast<unsigned long long>(bits));
  return (std::filesystem::path(FolderOf(index_path)) / (TemporaryPrefix(index_path) + tail)).string();
}

// The names of the temporaries that SIGINT and SIGTERM remove before the
// signal takes its course: one slot for each file being written.
constexpr int kSlots = 8;
// named is stored only after name is copied, so the handler never reads a half-copied name; the
// fields are atomics because the handler cannot take the mutex.
struct Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> named{false};
  char name[PATH_MAX];
};
Slot g_slots[kSlots];
std::mutex g_slots_mutex;  // taking and giving back slots, installing the handler
int g_slots_used = 0;
struct sigaction g_before_int, g_before_term;

// Runs in signal context, so it uses only atomic loads, unlink, sigaction and raise, and it keeps
// errno for the interrupted code.
void RemoveTemporariesAndPassOn(int sig) {
  const int saved = errno;
  for (Slot& s : g_slots) {
    if (s.used.load() && s.named.load()) unlink(s.name);
  }
  // The signal then does what it did before: by default, end the process.
  sigaction(sig, sig == SIGINT ? &g_before_int : &g_before_term, nullptr);
  // The signal stays blocked while its handler runs (no SA_NODEFER), so the raised one is
  // delivered on return under the old disposition.
  raise(sig);
  errno = saved;
}

// Returns -1 when all eight slots are used; the file is still created, only without removal on a
// signal.
int TakeSlot() {
  std::lock_guard lock(g_slots_mutex);
  for (int i = 0; i < kSlots; ++i) {
    if (!g_slots[i].used.load()) {
      // Cleared before used is set, so a newly claimed slot never shows a previous owner's name to
      // the handler.
      g_slots[i].named.store(false);
      g_slots[i].used.store(true);
      // Only the claim that takes the count from 0 to 1 saves the old dispositions and installs
      // the handler.
      if (g_slots_used++ == 0) {
        // A signal that the process ignores (SIGINT of a job started in the
        // background by a shell) stays ignored: it ends nothing, so it must
        // remove nothing.
        struct sigaction sa {};
        sa.sa_handler = RemoveTemporariesAndPassOn;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, nullptr, &g_before_int);
        sigaction(SIGTERM, nullptr, &g_before_term);
        if (g_before_int.sa_handler != SIG_IGN) sigaction(SIGINT, &sa, nullptr);
        if (g_before_term.sa_handler != SIG_IGN) sigaction(SIGTERM, &sa, nullptr);
      }
      return i;
    }
  }
  return -1;  // more files than slots: a signal would leave this one behind
}

void NameSlot(int slot, const std::string& name) {
  // A negative slot has nothing to record. A name of PATH_MAX bytes or more would not fit with its
  // terminator, so it is not recorded and a signal leaves that file.
  if (slot < 0 || name.size() >= PATH_MAX) return;
  std::memcpy(g_slots[slot].name, name.c_str(), name.size() + 1);
  g_slots[slot].named.store(true);
}

void GiveBackSlot(int slot) {
  if (slot < 0) return;
  std::lock_guard lock(g_slots_mutex);
  g_slots[slot].named.store(false);
  g_slots[slot].used.store(false);
  // With two files open, giving back the first leaves the handler in place, and giving back the
  // second restores both dispositions.
  if (--g_slots_used == 0) {
    sigaction(SIGINT, &g_before_int, nullptr);
    sigaction(SIGTERM, &g_before_term, nullptr);
  }
}

bool SyncFolder(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string IndexPathProblem(const std::string& index_path, const digits::DigitsFile& digits) {
  struct stat at {};
  if (stat(index_path.c_str(), &at) != 0) return "";  // nothing there (or nothing we can see): a new file
  struct stat of_digits {};
  // Device and inode identify the digits file under any name or hard link; a failed fstat skips
  // this check.
  if (fstat(digits.mapping().fd(), &of_digits) == 0 && at.st_dev == of_digits.st_dev &&
      at.st_ino == of_digits.st_ino) {
    return "the index path " + index_path + " is the digits file itself; name another with --index";
  }
  if (!S_ISREG(at.st_mode)) return index_path + " is not a regular file; name another index path with --index";
  const int fd = open(index_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("cannot read", index_path);
  char head[8] = {};
  const ssize_t got = pread(fd, head, sizeof head, 0);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof head) || !HasIndexMagic(std::string_view(head, sizeof head))) {
    return index_path +
           " exists and is not a pi-service index (it does not begin with the index's magic bytes); it is left as "
           "it is: move it away or name another index path with --index";
  }
  return "";
}

BuildLock::BuildLock(BuildLock&& other) noexcept : fd_(other.fd_), waited_(other.waited_) { other.fd_ = -1; }

BuildLock& BuildLock::operator=(BuildLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    waited_ = other.waited_;
    other.fd_ = -1;
  }
  return *this;
}

BuildLock::~BuildLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

std::optional<BuildLock> BuildLock::Take(const std::string& index_path, std::ostream* say, std::string& error) {
  const std::string path = index_path + ".lock";
  BuildLock lock;
  // The lock file is created on first use and left in place afterwards; O_NOFOLLOW makes the open
  // fail when a symbolic link sits at that name.
  lock.fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (lock.fd_ < 0) {
    error = SystemError("cannot open the build lock", path);
    return std::nullopt;
  }
  // The non-blocking attempt comes first, so the waiting message appears only when another holder
  // exists. flock locks belong to the open file description, so a second Take in this process also
  // waits.
  if (flock(lock.fd_, LOCK_EX | LOCK_NB) == 0) return lock;
  if (errno != EWOULDBLOCK) {
    error = SystemError("cannot lock", path);
    return std::nullopt;
  }
  if (say) *say << "pi-service: another process is building " << index_path << "; waiting for it\n" << std::flush;
  lock.waited_ = true;
  while (flock(lock.fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      error = SystemError("cannot lock", path);
      return std::nullopt;
    }
  }
  return lock;
}

// Matches every entry in the index's folder that starts with "<index name>.tmp.", which includes
// the names Commit gives unnamed files. Only regular files and symbolic links, looked at without
// following, are unlinked; a folder that cannot be opened gives an empty list.
std::vector<std::string> RemoveStaleTemporaries(const std::string& index_path) {
  std::vector<std::string> removed;
  const std::string dir = FolderOf(index_path);
  const std::string prefix = TemporaryPrefix(index_path);
  DIR* d = opendir(dir.c_str());
  if (!d) return removed;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    struct stat st {};
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (unlinkat(dirfd(d), name.c_str(), 0) == 0) removed.push_back(name);
  }
  closedir(d);
  return removed;
}

NewIndexFile::NewIndexFile(NewIndexFile&& other) noexcept
    : index_path_(std::move(other.index_path_)),
      name_(std::move(other.name_)),
      fd_(other.fd_),
      signal_slot_(other.signal_slot_) {
  other.name_.clear();
  other.fd_ = -1;
  other.signal_slot_ = -1;
}

NewIndexFile::~NewIndexFile() {
  // A name that is still set means the file was not committed; an unnamed O_TMPFILE file
  // disappears when Forget closes it.
  if (!name_.empty()) unlink(name_.c_str());
  Forget();
}

void NewIndexFile::Forget() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  name_.clear();
  GiveBackSlot(signal_slot_);
  signal_slot_ = -1;
}

// Every early return destroys f, which unlinks a named temporary and gives back its slot.
std::optional<NewIndexFile> NewIndexFile::Create(const std::string& index_path, std::uint64_t size,
                                                 std::string& error, bool allow_unnamed) {
  const std::string dir = FolderOf(index_path);
  NewIndexFile f;
  f.index_path_ = index_path;
  f.signal_slot_ = TakeSlot();
  if (allow_unnamed) f.fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (f.fd_ < 0) {
    // No O_TMPFILE here (or not wanted): a new name that nobody can guess,
    // never an existing file, never through a symbolic link.
    const std::string name = UnpredictableName(index_path);
    // Named before the open, so a signal arriving right after it still finds the file; unlinking a
    // name not yet created simply fails.
    NameSlot(f.signal_slot_, name);
    f.fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f.fd_ < 0) {
      error = SystemError("cannot create a file in the folder", dir) + " (the index is written there)";
      return std::nullopt;
    }
    f.name_ = name;
  }
  struct statvfs fs {};
  if (fstatvfs(f.fd_, &fs) == 0) {
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize: 1,000,000
    // blocks of 4096 bytes give 4,096,000,000 bytes. A failed fstatvfs skips the check.
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
    if (free_bytes < size) {
      error = "the folder " + dir + " has " + std::to_string(free_bytes) + " bytes free; the index needs " +
              std::to_string(size);
      return std::nullopt;
    }
  }
  // Reserved now, so that the build cannot run out of room half-way.
  const int r = size > 0 ? posix_fallocate(f.fd_, 0, static_cast<off_t>(size)) : 0;
  if (r == ENOSPC) {
    error = "the folder " + dir + " has not the " + std::to_string(size) + " bytes free that the index needs";
    return std::nullopt;
  }
  // Any other error, such as a file system without fallocate, falls back to ftruncate, which sets
  // the size without reserving blocks.
  if (r != 0 && ftruncate(f.fd_, static_cast<off_t>(size)) != 0) {
    error = SystemError("cannot size the new index in", dir);
    return std::nullopt;
  }
  return f;
}

// The data are flushed before any name points at them, and the folder is flushed after the rename.
// On a failure, name_ and the slot are kept, so the destructor still removes a named temporary.
bool NewIndexFile::Commit(std::string& error) {
  if (fsync(fd_) != 0) {
    error = SystemError("cannot flush the new index in", FolderOf(index_path_));
    return false;
  }
  if (name_.empty()) {
    // An unnamed file gets a temporary name first: a link cannot replace
    // the index that is there, a rename can.
    const std::string name = UnpredictableName(index_path_);
    NameSlot(signal_slot_, name);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // Linking through /proc/self/fd with AT_SYMLINK_FOLLOW needs no privilege. The AT_EMPTY_PATH
    // form is tried second, since it may need CAP_DAC_READ_SEARCH.
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) != 0) {
      error = SystemError("cannot give the new index a name in", FolderOf(index_path_));
      return false;
    }
    name_ = name;
  }
  if (rename(name_.c_str(), index_path_.c_str()) != 0) {
    error = SystemError("cannot move the new index into place at", index_path_);
    return false;
  }
  // Cleared before Forget, so nothing unlinks the temporary's name once the file is the index.
  name_.clear();
  SyncFolder(FolderOf(index_path_));
  Forget();
  return true;
}

bool WriteAt(int fd, std::string_view bytes, std::uint64_t offset, const std::string& name, std::string& error) {
  while (!bytes.empty()) {
    // Each call writes at most 64 << 20 = 67,108,864 bytes. A short write advances by what was
    // written, EINTR retries, and a zero return counts as an error so that the loop cannot spin.
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), std::size_t{64} << 20);
    const ssize_t n = pwrite(fd, bytes.data(), chunk, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = SystemError("cannot write", name);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace pl::service
