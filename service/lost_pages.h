// lost_pages.h: reads of a file map whose file was cut short under it.
//
// A page of a shared file map that lies beyond the end of its file (another
// process truncated the file, or is rewriting it in place) cannot be read:
// the kernel sends SIGBUS, which ends the process. For a region guarded
// here, the SIGBUS handler instead puts a page of zeros in place of the lost
// one, notes that the region lost a page, and lets the read go on. Whoever
// reads a guarded region checks RegionLostPage afterwards and throws away
// what it read (pi_index.h keeps every query within the maps whatever they
// hold, so reading zeros does no harm). A SIGBUS anywhere else ends the
// process as before.
//
//   const int slot = GuardRegion(map.data(), map.size());
//   ... read the map ...
//   if (RegionLostPage(slot)) { the reads since the file was cut are wrong }
//   UnguardRegion(slot);  // before the map goes
#pragma once

#include <atomic>
#include <cstddef>

namespace pl::service {

// Guards the read-only map [begin, begin + size) and returns its slot, or
// -1 when every slot is taken (64 regions at once); the region is then not
// guarded.
int GuardRegion(const void* begin, std::size_t size);

// Ends the guard of `slot` (-1 is ignored). Call before unmapping.
void UnguardRegion(int slot);

// True when a page of the region in `slot` was lost since it was guarded.
bool RegionLostPage(int slot);

// The flag behind RegionLostPage(slot), for a check of a few instructions
// per request; for -1, a flag that stays false.
const std::atomic<bool>* LostPageFlag(int slot);

// A region guarded for the length of a scope, for reads that are checked
// once at their end (the checks of a file before it is served).
class ScopedGuard {
 public:
  ScopedGuard(const void* begin, std::size_t size) : slot_(GuardRegion(begin, size)) {}
  ~ScopedGuard() { UnguardRegion(slot_); }
  ScopedGuard(const ScopedGuard&) = delete;
  ScopedGuard& operator=(const ScopedGuard&) = delete;
  bool lost() const { return RegionLostPage(slot_); }

 private:
  int slot_;
};

}  // namespace pl::service
