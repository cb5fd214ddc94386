// EditSpecMgr: the definition of a form type shown and edited as a form
// of its own (jobspec, spec).  Fields lines are "code name type length
// option"; Words, Formats, Values and Presets lines name a field and give
// its word count, its order and layout hint, its allowed values and its
// preset.  An edited definition is kept in db.bodtext under "#spec:" and
// the type name (see dmjob.h) and replaces the built-in one in every form
// of the type.  Jobs keep any field, so the job template may add fields
// with codes in its range; every other type keeps its built-in fields
// (code, name, type, word count, and only values its manager can store)
// and takes no new ones, whose values its records could not hold.
#pragma once

#include "dm/forms/dmspecmgr.h"

class EditSpecMgr : public DmSpecMgr {
 public:
  // target: the form type whose definition is edited.
  EditSpecMgr(DmSpecContext* ctx, const char* target);
  void Output(const StrPtr& name, bool forEdit, StrDict* form, Error* e) override;
  void Input(StrDict* form, Error* msg, Error* e) override;
  void Delete(const StrPtr& name, Error* msg, Error* e) override;

 private:
  // The target's current definition (stored or built in).
  bool Current(Spec* out, Error* e);
  const DmSpecType* target_;
};
