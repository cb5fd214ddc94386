/*
 * Keeps objects under names the client sends back, in a fixed table of slots, with each object and
 * its slot pointing at each other so either side can break the link. Install and the object's
 * destructor are the only code that changes that link. Get and AnyError only read slots, apart
 * from counting lookups of a vanished object and clearing the error flag.
 */
#include "support/lastchance.h"

#include <cassert>
#include <cstdio>

#include "support/debug.h"
#include "support/error.h"
#include "support/msgsupport.h"

namespace {
// Checked on every call, so a change to the handle debug level takes effect at once.
bool Tracing() { return DebugLevel(DebugArea::handle) > 0; }
}  // namespace

LastChance::~LastChance() {
  if (!slot_) return;
  if (Tracing()) DebugTrace("finish handle %s\n", slot_->name.Text());
  slot_->error |= failed_;
  slot_->object = nullptr;
}

HandleTable::~HandleTable() {
  // Deleting runs ~LastChance, which nulls slots_[i].object through its slot_ back pointer.
  for (int i = 0; i < used_; i++) delete slots_[i].object;  // empties the slot
}

HandleSlot* HandleTable::Find(const StrPtr& name) {
  for (int i = 0; i < used_; i++)
    if (slots_[i].name == name) return &slots_[i];
  return nullptr;
}

void HandleTable::Install(const StrPtr& name, LastChance* obj, Error* e) {
  assert(obj);
  // An object lives in one slot only: installing it again moves it.
  if (obj->slot_) obj->slot_->object = nullptr;
  obj->slot_ = nullptr;
  if (Tracing()) DebugTrace("set handle %s\n", StrBuf(name).Text());
  HandleSlot* s = nullptr;
  // Reuses the first emptied slot before taking a new one, so used_ only grows and caps the table
  // at kMaxHandles live objects.
  for (int i = 0; i < used_ && !s; i++)
    if (!slots_[i].object) s = &slots_[i];
  if (!s) {
    if (used_ == kMaxHandles) {
      e->Set(MsgSupport::TooManyHandles) << name;
      return;  // obj stays with the caller
    }
    s = &slots_[used_++];
  }
  s->name.Set(name);
  s->error = 0;
  s->object = obj;
  obj->slot_ = s;
}

LastChance* HandleTable::Get(const StrPtr& name, Error* e) {
  if (Tracing()) DebugTrace("get handle %s\n", StrBuf(name).Text());
  HandleSlot* s = Find(name);
  if (!s) {
    e->Set(MsgSupport::NoSuchHandle) << name;
    return nullptr;
  }
  if (!s->object) {
    s->error++;
    e->Set(MsgSupport::DeletedHandle) << name;
    return nullptr;
  }
  return s->object;
}

int HandleTable::AnyError(const StrPtr& name) {
  HandleSlot* s = Find(name);
  int r = s ? s->error : 0;
  if (s) s->error = 0;
  if (Tracing()) DebugTrace("anyError handle %s = %d\n", StrBuf(name).Text(), r);
  return r;
}
