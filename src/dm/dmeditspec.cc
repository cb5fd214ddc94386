/*
 * Shows and edits the definition of a form type as a form. Output takes the current definition
 * (the job template through JobMgr, any other type from its built-in definition string) and writes
 * one Fields line per element, plus Words, Formats, Values and Presets lines only where an element
 * differs from the plain case. Input rebuilds a Spec from those lines, checks it and stores it in
 * db.bodtext under "#spec:" plus the type's storage name as two rows: 0 for the encoded
 * definition, 1 for the comment. Delete removes both rows; only the job type can be stored.
 */
#include "dm/dmeditspec.h"

#include "dm/dmjob.h"
#include "dm/msgdm.h"
#include "spec/msgspec.h"

namespace {

// The key both stored rows of a definition share; they differ only in the second field.
StrBuf SpecKey(const DmSpecType* t) {
  StrBuf k("#spec:");
  k.Append(t->storage);
  return k;
}

// Only the job type's definition may be stored; Input refuses every other target, and Current
// reads those from their built-in string.
bool Storable(const DmSpecType* t) { return StrRef(t->name) == "job"; }

}  // namespace

EditSpecMgr::EditSpecMgr(DmSpecContext* ctx, const char* target)
    : DmSpecMgr(ctx, "spec"), target_(DmFindSpecType(target)) {}

bool EditSpecMgr::Current(Spec* out, Error* e) {
  if (Storable(target_)) {
    JobMgr jobs(ctx_);
    *out = jobs.GetSpec(e);
    return !e->Test();
  }
  out->Decode(StrRef(target_->definition), e);
  return !e->Test();
}

void EditSpecMgr::Output(const StrPtr&, bool, StrDict* form, Error* e) {
  Spec s;
  if (!Current(&s, e)) return;
  // Each optional list is numbered from 0 on its own, independently of Fields.
  int words = 0, formats = 0, values = 0, presets = 0;
  for (int i = 0; i < s.Count(); i++) {
    const SpecElem& el = s.Get(i);
    StrBuf line;
    line << el.code << " " << el.tag << " " << SpecElem::TypeName(el.type) << " " << el.maxLength
         << " " << SpecElem::OptName(el.opt);
    form->SetVar("Fields", i, line);
    // A Words line is written only for a words-type element that is not a select and whose word
    // count is other than 1.
    if (el.IsWords() && el.type != SDT_SELECT && el.nWords != 1) {
      StrBuf w;
      w << el.tag << " " << el.nWords;
      form->SetVar("Words", words++, w);
    }
    if (el.seq || el.fmt != SDF_NORMAL) {
      StrBuf w;
      w << el.tag << " " << el.seq << " " << SpecElem::FmtName(el.fmt);
      form->SetVar("Formats", formats++, w);
    }
    if (el.hasValues) {
      StrBuf w;
      w << el.tag << " " << el.values;
      form->SetVar("Values", values++, w);
    }
    // Tag and preset are joined the way Input splits them again with SplitWords.
    if (el.hasPreset) {
      std::vector<StrBuf> pair = {el.tag, el.preset};
      StrBuf w;
      SpecData::JoinWords(pair, &w);
      form->SetVar("Presets", presets++, w);
    }
  }
  if (!s.Comment().IsEmpty()) form->SetVar("Comments", s.Comment());
}

void EditSpecMgr::Input(StrDict* form, Error* msg, Error* e) {
  if (!Storable(target_)) {
    e->Set(MsgDm::ChangesNotYet) << StrRef("Storing an edited definition of this form type");
    return;
  }
  Spec s;
  // x counts the lines of the list being read so AtLine can point at the bad one; it restarts at
  // -1 for each list.
  int x = -1;
  for (StrBuf& line : ListField(form, "Fields")) {
    x++;
    std::vector<StrBuf> w;
    SpecData::SplitWords(line, &w);
    SpecElem el;
    el.code = w[0].Atoi();
    el.tag = w[1];
    el.type = SpecElem::TypeCode(w[2]);
    el.maxLength = w[3].Atoi();
    el.opt = SpecElem::OptCode(w[4]);
    if (el.type < 0) {
      e->Set(MsgSpec::UnknownType) << w[2] << w[1];
      return AtLine("Fields", x, e);
    }
    if (el.opt < 0) {
      e->Set(MsgSpec::UnknownOption) << w[4] << w[1];
      return AtLine("Fields", x, e);
    }
    // A field code must lie within the target's code range; with a range of 101 to 199, code 200
    // is refused.
    if (el.code < target_->lowCode || el.code > target_->highCode) {
      e->Set(MsgDm::BadFieldCode) << w[0] << w[1] << target_->lowCode << target_->highCode;
      return AtLine("Fields", x, e);
    }
    s.Add(el);
  }
  // Tags match ignoring case; an unknown tag sets UnknownField in e and returns null, and the
  // caller adds the line number.
  auto find = [&](const StrPtr& tag) -> SpecElem* {
    for (int i = 0; i < s.Count(); i++)
      if (s.Get(i).tag.CompareFolded(tag) == 0) return &s.Get(i);
    e->Set(MsgSpec::UnknownField) << tag;
    return nullptr;
  };
  x = -1;
  for (StrBuf& line : ListField(form, "Words")) {
    x++;
    std::vector<StrBuf> w;
    SpecData::SplitWords(line, &w);
    SpecElem* el = find(w[0]);
    if (!el) return AtLine("Words", x, e);
    el->nWords = w[1].Atoi();
  }
  x = -1;
  for (StrBuf& line : ListField(form, "Formats")) {
    x++;
    std::vector<StrBuf> w;
    SpecData::SplitWords(line, &w);
    SpecElem* el = find(w[0]);
    if (!el) return AtLine("Formats", x, e);
    el->seq = w[1].Atoi();
    int f = SpecElem::FmtCode(w[2]);
    // An unknown layout name leaves the element's format as it was, with no error.
    if (f >= 0) el->fmt = f;
  }
  x = -1;
  for (StrBuf& line : ListField(form, "Values")) {
    x++;
    std::vector<StrBuf> w;
    SpecData::SplitWords(line, &w);
    SpecElem* el = find(w[0]);
    if (!el) return AtLine("Values", x, e);
    if (strchr(w[1].Text(), ';')) {
      e->Set(MsgDm::NoSemicolonDefault) << el->tag;
      return AtLine("Values", x, e);
    }
    el->values = w[1];
    el->hasValues = true;
  }
  x = -1;
  for (StrBuf& line : ListField(form, "Presets")) {
    x++;
    std::vector<StrBuf> w;
    SpecData::SplitWords(line, &w);
    SpecElem* el = find(w[0]);
    if (!el) return AtLine("Presets", x, e);
    if (strchr(w[1].Text(), ';')) {
      e->Set(MsgDm::NoSemicolonDefault) << el->tag;
      return AtLine("Presets", x, e);
    }
    // A word or select field takes a single-word preset only; a preset "needs review" on a select
    // field is refused.
    if ((el->type == SDT_WORD || el->type == SDT_SELECT) && strchr(w[1].Text(), ' ')) {
      e->Set(MsgDm::NoMultiWordDefault) << el->tag;
      return AtLine("Presets", x, e);
    }
    el->preset = w[1];
    el->hasPreset = true;
  }
  // The job template needs its name field, and a select preset must be
  // one of its values.
  const SpecElem* key = s.Find(target_->lowCode);
  // The element with the target's lowest code must exist and be a word field.
  if (!key || key->type != SDT_WORD) {
    e->Set(MsgDm::JobTemplateUnusable);
    return;
  }
  for (int i = 0; i < s.Count(); i++) {
    const SpecElem& el = s.Get(i);
    if (el.type != SDT_SELECT || !el.hasPreset || !el.hasValues) continue;
    // Values and preset are wrapped in slashes so only a whole value matches: values "open/closed"
    // become "/open/closed/", where preset "/closed/" is found and "/clo/" is not.
    StrBuf vals("/");
    vals << el.values << "/";
    StrBuf want("/");
    want << el.preset << "/";
    if (!strstr(vals.Text(), want.Text())) {
      e->Set(MsgDm::PresetsUnusable);
      return;
    }
  }
  StrBuf def, comment = Field(form, "Comments");
  // A header comment is followed by one blank line in every form.
  while (comment.Length() && comment[comment.Length() - 1] == '\n') comment.SetLength(comment.Length() - 1);
  if (comment.Length()) comment.Append("\n\n");
  s.Encode(&def);

  DbLockSet ls(ctx_->env);
  DbTable* bodtext = ls.Request("db.bodtext", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  StrBuf oldDef, oldComment;
  bool stored = DmLoadStoredSpec(bodtext, target_->storage, &oldDef, &oldComment, e);
  if (e->Test()) return;
  // With nothing stored, the new form is compared against the built-in definition and comment.
  if (!stored) {
    oldDef = target_->definition;
    oldComment = target_->comment;
  }
  // Compare in the encoded form, which is what the built-in string and a
  // stored one both become.
  Spec oldSpec;
  oldSpec.Decode(oldDef, e);
  StrBuf oldEncoded;
  oldSpec.Encode(&oldEncoded);
  if (oldEncoded == def && oldComment == comment) {
    msg->Set(MsgDm::SpecNotChanged) << target_->name;
    return;
  }
  // Row 0 holds the encoded definition and row 1 the comment, both under the same key.
  DbRecord r(&bodtext->Desc());
  r.SetStr(0, SpecKey(target_));
  r.SetInt(1, 0);
  r.SetStr(2, def);
  bodtext->Put(r, e);
  r.SetInt(1, 1);
  r.SetStr(2, comment);
  bodtext->Put(r, e);
  if (!e->Test()) msg->Set(MsgDm::SpecSaved) << target_->name;
}

void EditSpecMgr::Delete(const StrPtr&, Error* msg, Error* e) {
  DbLockSet ls(ctx_->env);
  DbTable* bodtext = ls.Request("db.bodtext", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DbRecord r(&bodtext->Desc());
  r.SetStr(0, SpecKey(target_));
  r.SetInt(1, 0);
  // Both rows are deleted, but the outcome rests on the definition row alone: n of 1 means a
  // stored definition was removed, otherwise SpecNotDefined is reported.
  int n = bodtext->Delete(r, e);
  r.SetInt(1, 1);
  bodtext->Delete(r, e);
  if (e->Test()) return;
  if (n == 1)
    msg->Set(MsgDm::SpecDeleted) << target_->name;
  else
    e->Set(MsgDm::SpecNotDefined) << target_->name;
}
