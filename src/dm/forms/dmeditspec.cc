#include "dm/forms/dmeditspec.h"

#include "dm/forms/dmjob.h"
#include "dm/msgdm.h"
#include "spec/msgspec.h"

namespace {

// Edited definitions are kept per form type: the change form and its
// variant without fix status share a table but not a layout.
StrBuf SpecKey(const DmSpecType* t) {
  StrBuf k("#spec:");
  k.Append(t->name);
  return k;
}

// Only jobs keep every field of a form (one row per field code); the
// records of every other type have a column per built-in field, so their
// definitions may be edited but not extended.
bool TakesCustomFields(const DmSpecType* t) { return StrRef(t->name) == "job"; }

// The words of an allowed-values string ("a/b" or "x/y,p/q").
std::vector<StrBuf> ValueWords(const StrPtr& values) {
  std::vector<StrBuf> out;
  StrBuf cur;
  for (int i = 0; i <= values.Length(); i++) {
    char c = i < values.Length() ? values[i] : '/';
    if (c == '/' || c == ',') {
      if (cur.Length()) out.push_back(cur);
      cur.Clear();
    } else {
      cur.Append(&c, 1);
    }
  }
  return out;
}

// A definition of a type without custom fields must keep each built-in
// field as the type's records and manager know it: same code, name, type
// and word count, and only allowed values the manager can store.
void CheckBuiltIn(const DmSpecType* t, const Spec& s, Error* e) {
  Spec builtIn;
  builtIn.Decode(StrRef(t->definition), e);
  if (e->Test()) return;
  for (int i = 0; i < s.Count(); i++) {
    const SpecElem& el = s.Get(i);
    if (!builtIn.Find(el.code)) {
      e->Set(MsgDm::NoCustomFields) << t->name << el.tag;
      return;
    }
  }
  for (int i = 0; i < builtIn.Count(); i++) {
    const SpecElem& b = builtIn.Get(i);
    const SpecElem* el = s.Find(b.code);
    if (!el) {
      e->Set(MsgDm::BuiltInFieldMissing) << b.tag << b.code << t->name;
      return;
    }
    if (el->tag != b.tag || el->type != b.type || el->nWords != b.nWords) {
      e->Set(MsgDm::BuiltInFieldChanged) << b.tag << t->name;
      return;
    }
    // A preset password would be one password for every new user, kept in
    // the clear in the definition.
    if (el->hasPreset && StrRef(t->name) == "user" && b.tag == "Password") {
      e->Set(MsgDm::NoPasswordPreset);
      return;
    }
    std::vector<StrBuf> known = ValueWords(b.values);
    if (el->type == SDT_SELECT && el->hasPreset) {
      bool ok = false;
      for (const StrBuf& v : ValueWords(el->hasValues ? el->values : b.values))
        ok = ok || v == el->preset;
      if (!ok) {
        e->Set(MsgDm::BuiltInValue) << el->preset << b.tag << t->name;
        return;
      }
    }
    if (!el->hasValues) continue;
    for (const StrBuf& v : ValueWords(el->values)) {
      bool ok = false;
      for (const StrBuf& k : known) ok = ok || k == v;
      if (!ok) {
        e->Set(MsgDm::BuiltInValue) << v << b.tag << t->name;
        return;
      }
    }
  }
}

}  // namespace

EditSpecMgr::EditSpecMgr(DmSpecContext* ctx, const char* target)
    : DmSpecMgr(ctx, "spec"), target_(DmFindSpecType(target)) {}

bool EditSpecMgr::Current(Spec* out, Error* e) {
  if (TakesCustomFields(target_)) {
    JobMgr jobs(ctx_);
    *out = jobs.GetSpec(e);
    return !e->Test();
  }
  StrBuf def(target_->definition), comment;
  {
    DbLockSet ls(ctx_->env);
    DbTable* bodtext = ls.Request("db.bodtext", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return false;
    DmLoadStoredSpec(bodtext, target_->name, &def, &comment, e);
    if (e->Test()) return false;
  }
  out->Decode(def, e);
  out->SetComment(comment.IsEmpty() ? StrRef(target_->comment) : StrRef(comment));
  return !e->Test();
}

void EditSpecMgr::Output(const StrPtr&, bool, StrDict* form, Error* e) {
  Spec s;
  if (!Current(&s, e)) return;
  int words = 0, formats = 0, values = 0, presets = 0;
  for (int i = 0; i < s.Count(); i++) {
    const SpecElem& el = s.Get(i);
    StrBuf line;
    line << el.code << " " << el.tag << " " << SpecElem::TypeName(el.type) << " " << el.maxLength
         << " " << SpecElem::OptName(el.opt);
    form->SetVar("Fields", i, line);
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
  Spec s;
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
    if (el.code < target_->lowCode || el.code > target_->highCode) {
      e->Set(MsgDm::BadFieldCode) << w[0] << w[1] << target_->lowCode << target_->highCode;
      return AtLine("Fields", x, e);
    }
    // Values are stored by code and forms read by name: each must be one
    // field's alone.
    for (int i = 0; i < s.Count(); i++) {
      if (s.Get(i).code == el.code || s.Get(i).tag.CompareFolded(el.tag) == 0) {
        e->Set(MsgDm::DuplicateField) << s.Get(i).tag << el.tag << StrBuf().AppendInt(el.code);
        return AtLine("Fields", x, e);
      }
    }
    s.Add(el);
  }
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
    if ((el->type == SDT_WORD || el->type == SDT_SELECT) && strchr(w[1].Text(), ' ')) {
      e->Set(MsgDm::NoMultiWordDefault) << el->tag;
      return AtLine("Presets", x, e);
    }
    el->preset = w[1];
    el->hasPreset = true;
  }
  if (!TakesCustomFields(target_)) {
    CheckBuiltIn(target_, s, e);
    if (e->Test()) return;
  }
  // The job template needs its name field, and a select preset must be
  // one of its values.
  const SpecElem* key = s.Find(target_->lowCode);
  if (TakesCustomFields(target_) && (!key || key->type != SDT_WORD)) {
    e->Set(MsgDm::JobTemplateUnusable);
    return;
  }
  for (int i = 0; TakesCustomFields(target_) && i < s.Count(); i++) {
    const SpecElem& el = s.Get(i);
    if (el.type != SDT_SELECT || !el.hasPreset || !el.hasValues) continue;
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
  // The comments head every form of this type, which must stay readable:
  // each line is a comment.
  {
    const char* p = comment.Text();
    for (int line = 0; *p; line++) {
      const char* nl = strchr(p, '\n');
      int n = nl ? (int)(nl - p) : (int)strlen(p);
      int i = 0;
      while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
      if (i < n && p[i] != '#') {
        e->Set(MsgDm::CommentNotComment) << StrRef(p, n);
        return AtLine("Comments", -1, e);
      }
      p += n + (nl ? 1 : 0);
    }
  }
  // A header comment is followed by one blank line in every form.
  while (comment.Length() && comment[comment.Length() - 1] == '\n') comment.SetLength(comment.Length() - 1);
  if (comment.Length()) comment.Append("\n\n");
  s.Encode(&def);

  DbLockSet ls(ctx_->env);
  DbTable* bodtext = ls.Request("db.bodtext", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  StrBuf oldDef, oldComment;
  bool stored = DmLoadStoredSpec(bodtext, target_->name, &oldDef, &oldComment, e);
  if (e->Test()) return;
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
  DbRecord r(&bodtext->Desc());
  r.SetStr(BTkey, SpecKey(target_));
  r.SetInt(BTattr, 0);
  r.SetStr(BTtext, def);
  bodtext->Put(r, e);
  r.SetInt(BTattr, 1);
  r.SetStr(BTtext, comment);
  bodtext->Put(r, e);
  if (!e->Test()) msg->Set(MsgDm::SpecSaved) << target_->name;
}

void EditSpecMgr::Delete(const StrPtr&, Error* msg, Error* e) {
  DbLockSet ls(ctx_->env);
  DbTable* bodtext = ls.Request("db.bodtext", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DbRecord r(&bodtext->Desc());
  r.SetStr(BTkey, SpecKey(target_));
  r.SetInt(BTattr, 0);
  int n = bodtext->Delete(r, e);
  r.SetInt(BTattr, 1);
  bodtext->Delete(r, e);
  if (e->Test()) return;
  if (n == 1)
    msg->Set(MsgDm::SpecDeleted) << target_->name;
  else
    e->Set(MsgDm::SpecNotDefined) << target_->name;
}
