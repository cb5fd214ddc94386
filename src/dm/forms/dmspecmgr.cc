#include "dm/forms/dmspecmgr.h"

#include <climits>
#include <cstdio>
#include <ctime>

#include "dm/forms/dmjob.h"
#include "dm/msgdm.h"
#include "spec/msgspec.h"
#include "sys/serverproc.h"

long long DmSpecContext::Now() const { return now ? now : SysNowSeconds(); }

DmSpecMgr::DmSpecMgr(DmSpecContext* ctx, const char* type)
    : ctx_(ctx), type_(DmFindSpecType(type)) {}

const Spec& DmSpecMgr::GetSpec(Error* e) {
  if (!specLoaded_) {
    const char* def = type_->definition;
    bool old = type_->name == StrRef("client") && ctx_->clientProtocol < kDmOldClientProtocol;
    if (old) def = kDmOldClientDefinition;
    // An administrator's edited definition replaces the built-in one, except
    // for clients that only understand the older client form.
    StrBuf storedDef, storedComment;
    bool stored = false;
    if (!old && ctx_->env) {
      DbLockSet ls(ctx_->env);
      DbTable* bodtext = ls.Request("db.bodtext", DB_READ, e);
      if (e->Test() || !ls.Acquire(e)) return spec_;
      stored = DmLoadStoredSpec(bodtext, type_->name, &storedDef, &storedComment, e);
      if (e->Test()) return spec_;
    }
    spec_.Decode(stored ? StrRef(storedDef) : StrRef(def), e);
    spec_.SetComment(stored && !storedComment.IsEmpty() ? StrRef(storedComment)
                                                        : StrRef(type_->comment));
    specLoaded_ = !e->Test();
  }
  return spec_;
}

void DmSpecMgr::OutputText(const StrPtr& name, bool forEdit, StrBuf* text, Error* e) {
  const Spec& s = GetSpec(e);
  if (e->Test()) return;
  StrBufDict form;
  Output(name, forEdit, &form, e);
  if (e->Test()) return;
  SpecDataTable data(&form);
  s.Format(&data, text);
  FireForm(TT_FORM_OUT, name, nullptr, text, e);
}

void DmSpecMgr::OutputValues(const StrPtr& name, bool forEdit, StrBufDict* form, Error* e) {
  const Spec& s = GetSpec(e);
  if (e->Test()) return;
  Output(name, forEdit, form, e);
  if (e->Test() || !LoadTriggers(e) || !triggers_.HasType(TT_FORM_OUT)) return;
  StrBuf text;
  {
    SpecDataTable data(form);
    s.Format(&data, &text);
  }
  if (!FireForm(TT_FORM_OUT, name, nullptr, &text, e)) return;
  StrBufDict rewritten;
  SpecDataTable data(&rewritten);
  s.Parse(text, &data, e, false);
  if (e->Test()) return;
  form->CopyVars(rewritten);
}

void DmSpecMgr::InputText(const StrPtr& input, Error* msg, Error* e) {
  afterTheFact_.Clear();
  const Spec& s = GetSpec(e);
  if (e->Test()) return;
  if (!LoadTriggers(e)) return;
  // A form may be as large as a message (a description of many
  // megabytes): it is copied only for form triggers, which may rewrite
  // it, and otherwise parsed where it arrived.
  bool triggers = !triggers_.Empty();
  StrBuf text;
  if (triggers) text.Set(input);
  if (!FireForm(TT_FORM_IN, StrRef(""), nullptr, &text, e)) return;
  StrBufDict form;
  SpecDataTable data(&form);
  s.Parse(triggers ? (const StrPtr&)text : input, &data, e, true);
  if (e->Test()) return;
  // The form's name is its first field (Client:, Change:, Job: ...).
  StrBuf name;
  if (s.Count() > 0) name = Field(&form, s.Get(0).tag.Text());
  if (!FireForm(TT_FORM_SAVE, name, nullptr, &text, e)) return;
  parsed_ = &data;
  Input(&form, msg, e);
  parsed_ = nullptr;
  if (e->Test() || !triggers) return;
  // The name the form was stored under (a new change or job got one), on
  // the form the commit triggers read as well.
  StrBuf saved = s.Count() > 0 ? Field(&form, s.Get(0).tag.Text()) : name;
  if (saved != name) s.Format(&data, &text);
  FireForm(TT_FORM_COMMIT, saved, "save", &text, &afterTheFact_);
}

void DmSpecMgr::DeleteObject(const StrPtr& name, Error* msg, Error* e) {
  afterTheFact_.Clear();
  if (!LoadTriggers(e)) return;
  if (triggers_.HasType(TT_FORM_DELETE) || triggers_.HasType(TT_FORM_COMMIT)) {
    // The triggers see the form of what is about to go.
    StrBuf text;
    Error quiet;
    StrBufDict form;
    const Spec& s = GetSpec(e);
    if (e->Test()) return;
    Output(name, false, &form, &quiet);
    SpecDataTable data(&form);
    if (!quiet.Test()) s.Format(&data, &text);
    if (!FireForm(TT_FORM_DELETE, name, nullptr, &text, e)) return;
    Delete(name, msg, e);
    if (!e->Test()) FireForm(TT_FORM_COMMIT, name, "delete", &text, &afterTheFact_);
    return;
  }
  Delete(name, msg, e);
}

void DmSpecMgr::FireStored(const StrPtr& name, std::vector<Error>* late) {
  // Each failure is its own message: two of them would share the names of
  // their arguments (trigger, result) in one Error.
  auto failed = [&](Error& f) {
    if (f.Test()) late->push_back(f);
    return f.Test();
  };
  Error lookup;
  if (!LoadTriggers(&lookup)) {
    failed(lookup);
    return;
  }
  if (!triggers_.HasType(TT_FORM_SAVE) && !triggers_.HasType(TT_FORM_COMMIT)) return;
  Error formFailed;
  const Spec& s = GetSpec(&formFailed);
  StrBufDict form;
  if (!formFailed.Test()) Output(name, false, &form, &formFailed);
  if (failed(formFailed)) return;
  StrBuf text;
  SpecDataTable data(&form);
  s.Format(&data, &text);
  Error saveFailed, commitFailed;
  triggers_.SetAfterTheFact(true);
  FireForm(TT_FORM_SAVE, name, nullptr, &text, &saveFailed);
  failed(saveFailed);
  FireForm(TT_FORM_COMMIT, name, "save", &text, &commitFailed);
  failed(commitFailed);
  triggers_.SetAfterTheFact(false);
}

bool DmSpecMgr::LoadTriggers(Error* e) {
  if (!ctx_->env || triggersLoaded_) return true;
  triggersLoaded_ = true;
  triggers_.CopyVars(ctx_->triggerVars);
  // Form triggers name the stored type: "change" covers the changex
  // layout too.
  triggers_.LookupForm(ctx_->env, StrRef(type_->storage), e);
  return !e->Test();
}

bool DmSpecMgr::FireForm(int type, const StrPtr& name, const char* action, StrBuf* text,
                         Error* e) {
  if (!LoadTriggers(e)) return false;
  if (!text || triggers_.Empty()) return true;
  return triggers_.FireForm(type, StrRef(type_->storage), name, action, text, e);
}

void DmSpecMgr::AtLine(const char* tag, int x, Error* e) const {
  if (!parsed_) return;
  StrBuf key(tag);
  if (x >= 0) key.AppendInt(x);
  int line = parsed_->LineOf(key);
  if (line > 0) e->Set(MsgSpec::ErrorAtLine) << line;
}

void DmSpecMgr::ApplyPresets(StrDict* form, Error* e) {
  const Spec& s = GetSpec(e);
  if (e->Test()) return;
  for (int i = 0; i < s.Count(); i++) {
    const SpecElem& el = s.Get(i);
    if (!el.hasPreset || el.IsList() || el.IsReadOnly() || el.preset.IsEmpty() || el.preset[0] == '$')
      continue;
    StrBuf v(el.preset);
    if (el.IsBlock() && v[v.Length() - 1] != '\n') v.Append("\n");
    form->ReplaceVar(el.tag.Text(), v);
  }
}

StrBuf DmSpecMgr::Field(StrDict* form, const char* tag) {
  const StrPtr* v = form->GetVar(tag);
  return v ? StrBuf(*v) : StrBuf();
}

std::vector<StrBuf> DmSpecMgr::ListField(StrDict* form, const char* tag) {
  std::vector<StrBuf> out;
  for (int i = 0;; i++) {
    const StrPtr* v = form->GetVar(tag, i);
    if (!v) break;
    out.emplace_back(*v);
  }
  return out;
}
