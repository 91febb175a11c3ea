/*
 * Opens a file read-only, checks that it is a regular file and maps all of it; the MappedFile then
 * owns both the mapping and the descriptor. Reset gives both back on destruction, on
 * move-assignment, and when an open fails, since the returned-from m is destroyed.
 */
#include "digits/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pl::digits {
namespace {

// Reads errno, so it must be called right after the failing call.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

MappedFile::MappedFile(MappedFile&& other) noexcept
    : addr_(other.addr_), size_(other.size_), fd_(other.fd_) {
  // The source is left empty, so its destructor unmaps and closes nothing.
  other.addr_ = nullptr;
  other.size_ = 0;
  other.fd_ = -1;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // Gives back this object's own map and descriptor before taking the other's.
    Reset();
    addr_ = other.addr_;
    size_ = other.size_;
    fd_ = other.fd_;
    other.addr_ = nullptr;
    other.size_ = 0;
    other.fd_ = -1;
  }
  return *this;
}

MappedFile::~MappedFile() { Reset(); }

void MappedFile::Reset() {
  if (addr_) munmap(addr_, static_cast<std::size_t>(size_));
  if (fd_ >= 0) close(fd_);
  addr_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

std::optional<MappedFile> MappedFile::OpenRead(const std::string& path, std::string& error) {
  MappedFile m;
  m.fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m.fd_ < 0) {
    error = SystemError("cannot open", path);
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(m.fd_, &st) != 0) {
    error = SystemError("cannot read the size of", path);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    return std::nullopt;
  }
  m.size_ = static_cast<std::uint64_t>(st.st_size);
  // An empty file keeps addr_ null and size 0, so view() is empty; the descriptor stays open.
  if (m.size_ > 0) {
    void* p = mmap(nullptr, static_cast<std::size_t>(m.size_), PROT_READ, MAP_SHARED, m.fd_, 0);
    if (p == MAP_FAILED) {
      m.size_ = 0;
      error = SystemError("cannot map", path);
      return std::nullopt;
    }
    m.addr_ = p;
  }
  return m;
}

}  // namespace pl::digits
