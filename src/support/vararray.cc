/*
 * Manages the pointer array's storage: growth by realloc, removal by shifting, and freeing only
 * the array itself on destruction.
 */
#include "support/vararray.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/debug.h"

VarArray::~VarArray() {
  if (DebugLevel(DebugArea::records) > 0)
    DebugTrace("~VarArray %d/%d\n", used_, slots_);
  std::free(elems_);
}

void VarArray::Grow() {
  // Slot counts run 0, 75, 187, 355, growing by about half plus 75 each time.
  int n = slots_ ? (3 * slots_ + 150) / 2 : 75;
  if (DebugLevel(DebugArea::records) > 1) DebugTrace("VarArray extend %d\n", n);
  void** p = (void**)std::realloc(elems_, sizeof(void*) * n);
  if (!p) std::abort();
  elems_ = p;
  slots_ = n;
}

void VarArray::Put(void* p) {
  if (used_ == slots_) Grow();
  elems_[used_++] = p;
}

void* VarArray::Remove(int i) {
  if (i < 0 || i >= used_) return nullptr;
  void* p = elems_[i];
  std::memmove(elems_ + i, elems_ + i + 1, sizeof(void*) * (used_ - i - 1));
  used_--;
  return p;
}
