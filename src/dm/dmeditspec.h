// EditSpecMgr: the definition of a form type shown and edited as a form
// of its own (jobspec, spec).  Fields lines are "code name type length
// option"; Words, Formats, Values and Presets lines name a field and give
// its word count, its order and layout hint, its allowed values and its
// preset.  Only the job template can be stored (see dmjob.h for where);
// the definitions of the other types are built in and can only be shown.
#pragma once

#include "dm/dmspecmgr.h"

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
