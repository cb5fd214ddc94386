// LastChance and the per-connection handle table.
//
// A LastChance is state that a command leaves behind between exchanges
// with the client (an open archive, pending work), installed under a name
// that the client sends back with its call-back.  Each connection owns one
// HandleTable of at most three slots {name, error flag, object}.
//
//   Install(name, obj)  takes the first slot whose object is gone, else a
//                       new slot; a fourth live one is "%handle%: too many
//                       handles!" (fatal) and obj is not installed (the
//                       caller still owns it).  Clears the slot's error
//                       flag; the table owns obj from then on.  An
//                       object already installed moves to the new slot.
//   Get(name)           the object of the first slot of that exact name;
//                       no such slot, or a slot whose object was already
//                       destroyed (its error flag is incremented), is a
//                       fatal error and gives none.
//   AnyError(name)      returns the slot's error flag and clears it (0 when
//                       there is no such slot).
//
// Deleting a LastChance ORs its failure flag into its slot's error flag and
// empties the slot, so a later call-back can tell that the work it hoped
// to continue failed.  Destroying the table deletes every object still
// installed.  Objects are not shared between tables.
#pragma once

#include "support/strbuf.h"

class Error;
class HandleTable;
struct HandleSlot;

class LastChance {
 public:
  LastChance() = default;
  LastChance(const LastChance&) = delete;
  LastChance& operator=(const LastChance&) = delete;
  virtual ~LastChance();

  // Marks the work as failed; reported through the slot on deletion.
  void SetFailed() { failed_ = 1; }
  int Failed() const { return failed_; }
  bool Installed() const { return slot_ != nullptr; }

 private:
  friend class HandleTable;
  HandleSlot* slot_ = nullptr;
  int failed_ = 0;
};

struct HandleSlot {
  StrBuf name;
  int error = 0;
  LastChance* object = nullptr;
};

class HandleTable {
 public:
  static constexpr int kMaxHandles = 3;

  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;
  ~HandleTable();

  void Install(const StrPtr& name, LastChance* obj, Error* e);
  LastChance* Get(const StrPtr& name, Error* e);
  int AnyError(const StrPtr& name);

 private:
  HandleSlot* Find(const StrPtr& name);
  HandleSlot slots_[kMaxHandles];
  int used_ = 0;  // slots ever taken
};
