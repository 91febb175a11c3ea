// index_file.h: how the index build treats the files around it, so that it
// never destroys what is not its own and leaves nothing behind.
//
//  - IndexPathProblem: the index path must not be the digits file, nor any
//    existing file that is not an index (it lacks the index magic); such a
//    path is refused, never written over.
//  - BuildLock: one builder of an index at a time, by a lock on a file beside
//    it ("pi-digits.txt.idx.lock"); a second builder waits for the first.
//  - RemoveStaleTemporaries: temporary files of builders that died before
//    they finished ("pi-digits.txt.idx.tmp.*"), removed under the lock.
//  - NewIndexFile: the file a build writes, created exclusively (O_TMPFILE
//    where the file system has it, else O_EXCL|O_NOFOLLOW with an
//    unpredictable name) after the room for it is checked and reserved;
//    flushed and renamed into place by Commit, removed on every other path,
//    SIGINT and SIGTERM included.
//
//   if (std::string why = IndexPathProblem(path, digits); !why.empty()) { refuse }
//   auto lock = BuildLock::Take(path, &std::cerr, error);
//   RemoveStaleTemporaries(path);
//   auto out = NewIndexFile::Create(path, size, error);
//   ... pwrite(out->fd(), ...) ...
//   out->Commit(error);
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "digits/digits_file.h"

namespace pl::service {

// Why an index may not be written at `index_path` for `digits` ("... is the
// digits file itself", "... is not a pi-service index"), or empty when it
// may: nothing is there, or an index file (of any version, whole or not).
std::string IndexPathProblem(const std::string& index_path, const digits::DigitsFile& digits);

// Holds the build lock of one index path; released on destruction.
class BuildLock {
 public:
  BuildLock(BuildLock&& other) noexcept;
  BuildLock& operator=(BuildLock&& other) noexcept;
  BuildLock(const BuildLock&) = delete;
  BuildLock& operator=(const BuildLock&) = delete;
  ~BuildLock();

  // Takes the lock of `index_path`, waiting while another process (or
  // thread) holds it, and says so on `say` when it has to wait. Nullopt
  // with `error` set when the lock file cannot be opened.
  static std::optional<BuildLock> Take(const std::string& index_path, std::ostream* say, std::string& error);
  // True when Take had to wait for another builder.
  bool waited() const { return waited_; }

 private:
  BuildLock() = default;
  int fd_ = -1;
  bool waited_ = false;
};

// Removes the temporary files that builders of `index_path` left when they
// died; call with the lock held (no live builder has one then). Returns the
// names removed.
std::vector<std::string> RemoveStaleTemporaries(const std::string& index_path);

// The new index file while it is written.
class NewIndexFile {
 public:
  NewIndexFile(NewIndexFile&& other) noexcept;
  NewIndexFile& operator=(NewIndexFile&&) = delete;
  NewIndexFile(const NewIndexFile&) = delete;
  NewIndexFile& operator=(const NewIndexFile&) = delete;
  ~NewIndexFile();  // removes the file unless committed

  // Creates the file of `size` bytes beside `index_path`, after checking
  // that its folder has the room, and reserves the room. With
  // `allow_unnamed` false it is always a named temporary (for tests of that
  // path). Nullopt with `error` set when the folder cannot be written or
  // lacks the room.
  static std::optional<NewIndexFile> Create(const std::string& index_path, std::uint64_t size, std::string& error,
                                            bool allow_unnamed = true);

  int fd() const { return fd_; }
  // The temporary's name while it has one (empty for an O_TMPFILE file).
  const std::string& name() const { return name_; }

  // Flushes the file to disk and puts it in place at the index path,
  // atomically replacing an older index there. False with `error` set.
  bool Commit(std::string& error);

 private:
  NewIndexFile() = default;
  void Forget();
  std::string index_path_;
  std::string name_;  // the temporary's name, once it has one
  int fd_ = -1;
  int signal_slot_ = -1;  // where SIGINT/SIGTERM find the name to remove
};

// Writes all of `bytes` at `offset` of `fd` (named `name` in the error).
bool WriteAt(int fd, std::string_view bytes, std::uint64_t offset, const std::string& name, std::string& error);

}  // namespace pl::service
