/*
 * Keeps each job as a summary row in db.job plus one body row per field value: text in db.bodtext
 * and dates in db.boddate, keyed by job name and field code. Every body write also updates
 * db.ixtext or db.ixdate through DmxIndex. GetSpec prefers a definition stored in db.bodtext under
 * "#spec:" plus the type name, and falls back to the built-in one. Output fills the form from the
 * stored body, or from presets for a missing job. Input parses the form into values by code,
 * checks the stamp and read-only fields against the stored body, then writes every field and the
 * summary row. SetStatus and Delete handle body rows the same way, and List filters jobs with a
 * parsed query over the indexes.
 */
#include "dm/forms/dmjob.h"

#include <cstdint>

#include <algorithm>
#include <map>

#include "db/dbenv.h"
#include "dm/dmfix.h"
#include "dm/jobs/jobindex.h"
#include "dm/jobs/jobview.h"
#include "dm/jobs/msgjobs.h"
#include "dm/msgdm.h"
#include "policy/identifier.h"

namespace {

// GetSpec requires the job-name code in a stored definition. Status, user, date and description
// are read by code, and a missing one yields an empty value.
constexpr int kJobCode = 101, kStatusCode = 102, kUserCode = 103, kDateCode = 104, kDescCode = 105;

// has separates an absent value from an empty one. A date field keeps its text alongside the
// parsed date.
struct Value {
  bool has = false;
  StrBuf text;        // text fields
  long long date = 0; // date fields
};
using Body = std::map<int, Value>;

// For example, storage "job" gives the key "#spec:job".
StrBuf SpecKey(const char* storage) {
  StrBuf k("#spec:");
  k.Append(storage);
  return k;
}

// Each table is scanned from the lowest key with the job set, stopping at the first row of another
// job. Values are gathered into body by attribute code.
void LoadBody(DbTable* bodtext, DbTable* boddate, const StrPtr& job, Body* body, Error* e) {
  for (DbTable* t : {bodtext, boddate}) {
    DbRecord start(&t->Desc());
    start.ClearToLowest(t->Schema().key);
    bool text = t == bodtext;
    start.SetStr(text ? BTkey : BDkey, job);
    DmScan(t, &start,
           [&](DmRow& r) {
             if (r.Str(text ? BTkey : BDkey).Compare(job) != 0) return false;
             Value& v = (*body)[(int)r.Int(text ? BTattr : BDattr)];
             v.has = true;
             if (text)
               v.text = r.Str(BTtext);
             else
               v.date = r.Int(BDdate);
             return true;
           },
           e);
  }
}

// Writes one field of a job's body, `in` replacing `old`, and keeps the
// field's index in step: a date field is stored when it has a value (the
// modification stamp always has one), a text field when present; a field
// left without a value loses its row.
void WriteField(const JobMgr::Tables& t, const StrPtr& name, const SpecElem& el,
                const Value& old, const Value& in, Error* e) {
  if (el.type == SDT_DATE) {
    // A date field with empty text counts as having no value, so clearing it deletes its row. The
    // stamp field is the exception, because Input always supplies its date.
    bool hasNew = in.has && (!in.text.IsEmpty() || el.preset == "$now");
    DbRecord r(&t.boddate->Desc());
    r.SetStr(BDkey, name);
    r.SetInt(BDattr, el.code);
    r.SetInt(BDdate, in.date);
    if (hasNew)
      t.boddate->Put(r, e);
    else if (old.has)
      t.boddate->Delete(r, e);
    // The index receives both the old and the new state, including when neither has a value.
    DmxIndex::UpdateDate(t.ixdate, name, el.code, old.has, old.date, hasNew, in.date, e);
  } else {
    DbRecord r(&t.bodtext->Desc());
    r.SetStr(BTkey, name);
    r.SetInt(BTattr, el.code);
    r.SetStr(BTtext, in.text);
    if (in.has)
      t.bodtext->Put(r, e);
    else if (old.has)
      t.bodtext->Delete(r, e);
    // An absent new value reaches the index as an empty string.
    DmxIndex::UpdateText(t.ixtext, name, el.code, old.text, in.has ? StrRef(in.text) : StrRef(""),
                         e);
  }
}

// Expands the preset keywords; any other preset is used literally.
StrBuf Preset(const SpecElem& el, DmSpecContext* ctx) {
  if (el.preset == "$user") return ctx->user;
  if (el.preset == "$now") return DmFormatDate(ctx->Now());
  if (el.preset == "$blank") return StrBuf("<enter description here>\n");
  return el.preset;
}

// The status values form a slash-separated list, and a status is stored as its position. With
// values "open/suspended/closed", "closed" gives 2. An unknown value or a missing status field
// gives 0.
int StatusIndex(const SpecElem* el, const StrPtr& v) {
  if (!el) return 0;
  int i = 0;
  const char* p = el->values.Text();
  for (;;) {
    const char* q = strchr(p, '/');
    int n = q ? (int)(q - p) : (int)strlen(p);
    if (StrRef(p, n) == v) return i;
    if (!q) return 0;
    p = q + 1;
    i++;
  }
}

// Reverses StatusIndex. An index past the last value, or a missing status field, gives an empty
// name.
StrBuf StatusName(const SpecElem* el, int index) {
  if (!el) return StrBuf();
  const char* p = el->values.Text();
  for (int i = 0;; i++) {
    const char* q = strchr(p, '/');
    int n = q ? (int)(q - p) : (int)strlen(p);
    if (i == index) return StrBuf(StrRef(p, n));
    if (!q) return StrBuf();
    p = q + 1;
  }
}

}  // namespace

// The definition is attribute 0 under the "#spec:" key and its comment is attribute 1. Returns
// false when no definition row exists, leaving def and comment untouched. A missing comment row
// clears comment.
bool DmLoadStoredSpec(DbTable* bodtext, const char* storage, StrBuf* def, StrBuf* comment,
                      Error* e) {
  StrBuf key = SpecKey(storage);
  DbRecord r(&bodtext->Desc());
  r.SetStr(BTkey, key);
  r.SetInt(BTattr, 0);
  if (bodtext->Get(&r, e) != 1) return false;
  def->Set(r.Str(BTtext));
  r.SetStr(BTkey, key);
  r.SetInt(BTattr, 1);
  comment->Clear();
  if (bodtext->Get(&r, e) == 1) comment->Set(r.Str(BTtext));
  return true;
}

const Spec& JobMgr::GetSpec(Error* e) {
  // The cache is set only after a stored definition decodes and contains the job-name field. The
  // built-in fallback goes through the base class.
  if (specLoaded_) return spec_;
  StrBuf def, comment;
  bool stored = false;
  {
    DbLockSet ls(ctx_->env);
    DbTable* bodtext = ls.Request("db.bodtext", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return spec_;
    stored = DmLoadStoredSpec(bodtext, type_->name, &def, &comment, e);
  }
  if (e->Test()) return spec_;
  if (!stored) return DmSpecMgr::GetSpec(e);
  spec_.Decode(def, e);
  // An empty stored comment falls back to the type's built-in comment.
  spec_.SetComment(comment.IsEmpty() ? StrRef(type_->comment) : StrRef(comment));
  // A stored definition that fails to decode or lacks code 101 is reported as JobTemplateUnusable.
  // specLoaded_ stays false, so the next call reads the definition again.
  if (e->Test() || !spec_.Find(kJobCode)) {
    e->Set(MsgDm::JobTemplateUnusable);
    return spec_;
  }
  specLoaded_ = true;
  return spec_;
}

// Draws numbers from the "job" counter until a name is free in db.job, skipping names already
// taken. For example, counter value 7 gives "job000007". The caller holds db.counters and db.job.
StrBuf JobMgr::NewJobName(DbEnv* env, DbTable* job, Error* e) {
  for (;;) {
    int n = DbCounters::Increment(env, StrRef("job"), e);
    if (e->Test()) return StrBuf();
    char buf[32];
    snprintf(buf, sizeof buf, "job%06d", n);
    DbRecord r(&job->Desc());
    r.SetStr(JOjob, StrRef(buf));
    // A Get error also ends the loop, returning the candidate with e set for the caller to test.
    if (job->Get(&r, e) != 1 || e->Test()) return StrBuf(buf);
  }
}

void JobMgr::Output(const StrPtr& nameIn, bool, StrDict* form, Error* e) {
  const Spec& spec = GetSpec(e);
  if (e->Test()) return;
  // An empty name shows the form for a new job.
  StrBuf name(nameIn.IsEmpty() ? StrRef("new") : StrRef(nameIn));
  DbLockSet ls(ctx_->env);
  DbTable* job = ls.Request("db.job", DB_READ, e);
  DbTable* boddate = ls.Request("db.boddate", DB_READ, e);
  DbTable* bodtext = ls.Request("db.bodtext", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DbRecord jr(&job->Desc());
  jr.SetStr(JOjob, name);
  // "new" is never looked up, so it always receives presets.
  bool exists = name != "new" && job->Get(&jr, e) == 1;
  Body body;
  if (exists) LoadBody(bodtext, boddate, name, &body, e);
  if (e->Test()) return;
  // Only a named job that does not exist has its name checked, so a bad name is refused before any
  // form is filled.
  if (!exists && name != "new") {
    CheckIdentifier(&name, IdentUserArg, e);
    if (e->Test()) return;
  }
  for (int i = 0; i < spec.Count(); i++) {
    const SpecElem& el = spec.Get(i);
    if (el.code == kJobCode) {
      form->SetVar(el.tag, name);
      continue;
    }
    StrBuf v;
    if (exists) {
      auto it = body.find(el.code);
      // A field with no stored row is left out of the form; presets apply only to jobs not yet
      // saved.
      if (it == body.end()) continue;
      v = el.type == SDT_DATE ? DmFormatDate(it->second.date) : it->second.text;
    } else if (el.hasPreset) {
      v = Preset(el, ctx_);
    } else {
      continue;
    }
    // List values are stored as newline-terminated lines and split back into indexed entries.
    // "a\nb\n" gives entries 0 and 1, and the final newline adds none.
    if (el.IsList()) {
      int x = 0;
      const char* p = v.Text();
      while (*p) {
        const char* nl = strchr(p, '\n');
        int n = nl ? (int)(nl - p) : (int)strlen(p);
        form->SetVar(el.tag.Text(), x++, StrBuf(StrRef(p, n)));
        p += n + (nl ? 1 : 0);
      }
    } else {
      form->SetVar(el.tag, v);
    }
  }
}

void JobMgr::Input(StrDict* form, Error* msg, Error* e) {
  const Spec& spec = GetSpec(e);
  if (e->Test()) return;
  const SpecElem* keyEl = spec.Find(kJobCode);
  StrBuf name = Field(form, keyEl->tag.Text());
  // An empty name or "new" means a job is created under a generated name.
  bool isNew = name.IsEmpty() || name == "new";
  if (!isNew) {
    CheckIdentifier(&name, IdentUserArg, e);
    if (e->Test()) return;
  }
  // The form's values by code.
  Body incoming;
  for (int i = 0; i < spec.Count(); i++) {
    const SpecElem& el = spec.Get(i);
    if (el.code == kJobCode) continue;
    Value v;
    // Each list line is stored with a trailing newline, and a list with no lines stays absent
    // rather than empty.
    if (el.IsList()) {
      for (StrBuf& line : ListField(form, el.tag.Text())) {
        v.text.Append(line).Append('\n');
        v.has = true;
      }
    } else if (const StrPtr* s = form->GetVar(el.tag)) {
      v.has = true;
      v.text = *s;
    }
    // Dates are parsed before any lock is taken, so a bad date leaves the database untouched.
    if (v.has && el.type == SDT_DATE && !v.text.IsEmpty()) {
      bool hasTime;
      if (!DmxParseDate(v.text, &v.date, &hasTime)) {
        e->Set(MsgJobs::BadDate) << v.text;
        return AtLine(el.tag.Text(), -1, e);
      }
      // Job dates are kept as 32-bit seconds: a date outside that range
      // would come back as another date.
      if (v.date < INT32_MIN || v.date > INT32_MAX) {
        e->Set(MsgJobs::DateOutOfRange) << v.text;
        return AtLine(el.tag.Text(), -1, e);
      }
    }
    incoming[el.code] = v;
  }

  DbLockSet ls(ctx_->env);
  // db.counters is locked here because NewJobName increments its counter later under this same
  // lock set.
  ls.Request("db.counters", DB_WRITE, e);
  DbTable* job = ls.Request("db.job", DB_WRITE, e);
  DbTable* boddate = ls.Request("db.boddate", DB_WRITE, e);
  DbTable* bodtext = ls.Request("db.bodtext", DB_WRITE, e);
  DbTable* ixdate = ls.Request("db.ixdate", DB_WRITE, e);
  DbTable* ixtext = ls.Request("db.ixtext", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  bool exists = false;
  Body stored;
  if (!isNew) {
    DbRecord jr(&job->Desc());
    jr.SetStr(JOjob, name);
    exists = job->Get(&jr, e) == 1;
    if (exists) LoadBody(bodtext, boddate, name, &stored, e);
    if (e->Test()) return;
  }

  // Checks before any write.
  long long now = ctx_->Now();
  // A new job is always written. An existing one is written only when a field other than the stamp
  // differs.
  bool changed = !exists;
  for (int i = 0; i < spec.Count(); i++) {
    const SpecElem& el = spec.Get(i);
    if (el.code == kJobCode) continue;
    // operator[] inserts empty Values for codes missing from the form or the stored body, so those
    // count as absent in the comparisons below.
    Value& in = incoming[el.code];
    Value& old = stored[el.code];
    // The stamp is the date field whose preset is "$now". It is only compared and never counts as
    // a change.
    bool stamp = el.type == SDT_DATE && el.preset == "$now";
    if (stamp) {
      // The modification stamp: a form whose date is not the stored one
      // was read before someone else's save.
      if (exists && in.has && !in.text.IsEmpty() && old.has && in.date != old.date) {
        e->Set(MsgDm::JobModified);
        return AtLine(el.tag.Text(), -1, e);
      }
      continue;
    }
    bool same = in.has == old.has &&
                (el.type == SDT_DATE ? in.date == old.date : in.text == old.text);
    // Read-only fields may change on a new job or with -f. The error names the stored value.
    if (!same && exists && el.IsReadOnly() && !ctx_->force) {
      StrBuf was = el.type == SDT_DATE ? DmFormatDate(old.date) : old.text;
      e->Set(MsgDm::ReadOnlyField) << el.tag << was;
      // For a list field, the error points at its first line.
      return AtLine(el.tag.Text(), el.IsList() ? 0 : -1, e);
    }
    if (!same) changed = true;
  }
  if (!changed) {
    msg->Set(MsgDm::JobNotChanged) << name;
    return;
  }
  if (isNew) {
    name = NewJobName(ctx_->env, job, e);
    if (e->Test()) return;
  }

  // Write the body and keep the indexes in step.
  const Tables tables{job, bodtext, boddate, ixtext, ixdate};
  for (int i = 0; i < spec.Count() && !e->Test(); i++) {
    const SpecElem& el = spec.Get(i);
    // The job-name field is written as text holding the final name, which for a new job is the
    // generated one.
    Value in = el.code == kJobCode ? Value{true, name, 0} : incoming[el.code];
    Value& old = stored[el.code];
    // The stamp always takes the current time, whatever the form held.
    if (el.type == SDT_DATE && el.preset == "$now") {
      in.has = true;
      in.date = now;
    }
    WriteField(tables, name, el, old, in, e);
    // The written value is kept so the summary row below uses the same values and stamp.
    incoming[el.code] = in;
  }
  DmRow jr(job);
  jr.SetStr(JOjob, name);
  jr.SetStr(JOuser, incoming[kUserCode].text);
  // The summary date is the date field's value, or now when that field is absent.
  jr.SetInt(JOdate, incoming[kDateCode].has ? incoming[kDateCode].date : now);
  jr.SetInt(JOstatus, StatusIndex(spec.Find(kStatusCode), incoming[kStatusCode].text));
  jr.SetStr(JOdesc, incoming[kDescCode].text);
  jr.Put(e);
  if (e->Test()) return;
  // The generated name is written back into the caller's form.
  if (isNew) form->ReplaceVar(keyEl->tag.Text(), name);
  msg->Set(MsgDm::JobSaved) << name;
}

// Uses spec_ directly, as already loaded, and needs the tables in t locked for write. Returns
// false when the job does not exist. Only the status field and each "$now" date field are
// rewritten; other rows stay.
bool JobMgr::SetStatus(const Tables& t, const StrPtr& name, const StrPtr& status,
                       long long now, Error* e) {
  const Spec& spec = spec_;
  DbRecord jr(&t.job->Desc());
  jr.SetStr(JOjob, name);
  if (t.job->Get(&jr, e) != 1 || e->Test()) return false;
  Body stored;
  LoadBody(t.bodtext, t.boddate, name, &stored, e);
  if (e->Test()) return false;
  for (int i = 0; i < spec.Count() && !e->Test(); i++) {
    const SpecElem& el = spec.Get(i);
    if (el.code == kStatusCode) {
      WriteField(t, name, el, stored[el.code], Value{true, StrBuf(status), 0}, e);
    } else if (el.type == SDT_DATE && el.preset == "$now") {
      WriteField(t, name, el, stored[el.code], Value{true, StrBuf(), now}, e);
      // The summary date follows the stamp only when the stamp field is code 104.
      if (el.code == kDateCode) jr.SetInt(JOdate, now);
    }
  }
  jr.SetInt(JOstatus, StatusIndex(spec.Find(kStatusCode), status));
  t.job->Put(jr, e);
  return !e->Test();
}

void JobMgr::Delete(const StrPtr& nameIn, Error* msg, Error* e) {
  StrBuf name(nameIn);
  CheckIdentifier(&name, IdentUserArg, e);
  if (e->Test()) return;
  DbLockSet ls(ctx_->env);
  DbTable* job = ls.Request("db.job", DB_WRITE, e);
  DbTable* boddate = ls.Request("db.boddate", DB_WRITE, e);
  DbTable* bodtext = ls.Request("db.bodtext", DB_WRITE, e);
  DbTable* ixdate = ls.Request("db.ixdate", DB_WRITE, e);
  DbTable* ixtext = ls.Request("db.ixtext", DB_WRITE, e);
  DbTable* fix = ls.Request("db.fix", DB_WRITE, e);
  DbTable* fixrev = ls.Request("db.fixrev", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DbRecord jr(&job->Desc());
  jr.SetStr(JOjob, name);
  if (job->Get(&jr, e) != 1) {
    if (!e->Test()) e->Set(MsgDm::NoSuchJob) << name;
    return;
  }
  // A fix names its job: a job that changelists fix stays unless -f asks
  // for its fixes to go with it (no fix is left naming a missing job).
  std::vector<DbRecord> fixes;
  DbRecord fstart(&fix->Desc());
  fstart.ClearToLowest(fix->Schema().key);
  fstart.SetStr(FXjob, name);
  DmScan(fix, &fstart,
         [&](DmRow& r) {
           if (r.Str(FXjob).Compare(name) != 0) return false;
           fixes.push_back(r.r);
           return true;
         },
         e);
  if (e->Test()) return;
  StrBuf changes;
  // Builds the comma-separated list of fixing changes for the messages, for example "12, 15".
  for (const DbRecord& f : fixes) {
    if (changes.Length()) changes.Append(", ");
    changes.AppendInt(f.Int(FXchange));
  }
  if (!fixes.empty() && !ctx_->force) {
    e->Set(MsgDm::JobHasFixes) << name << (long long)fixes.size() << changes;
    return;
  }
  // Each fix record is handed to DmFixDelete with both fix tables.
  for (const DbRecord& f : fixes)
    if (!e->Test()) DmFixDelete(fix, fixrev, f, e);
  Body stored;
  LoadBody(bodtext, boddate, name, &stored, e);
  // Each code's row is deleted from both tables, and an index is updated only when its table
  // actually held that row.
  for (auto& [code, v] : stored) {
    if (e->Test()) break;
    DbRecord t(&bodtext->Desc()), d(&boddate->Desc());
    t.SetStr(BTkey, name);
    t.SetInt(BTattr, code);
    d.SetStr(BDkey, name);
    d.SetInt(BDattr, code);
    if (bodtext->Delete(t, e) == 1) DmxIndex::UpdateText(ixtext, name, code, v.text, StrRef(""), e);
    if (boddate->Delete(d, e) == 1) DmxIndex::UpdateDate(ixdate, name, code, true, v.date, false, 0, e);
  }
  job->Delete(jr, e);
  if (e->Test()) return;
  if (fixes.empty())
    msg->Set(MsgDm::JobDeleted) << name;
  else
    msg->Set(MsgDm::JobDeletedWithFixes) << name << (long long)fixes.size() << changes;
}

// An empty view lists every job; otherwise only jobs the search selects are listed. Lines are
// collected in db.job order, reversed on request, and then capped at max when max is positive.
void JobMgr::List(const StrPtr& view, int max, bool reverse, bool longForm,
                  const std::function<void(Error&)>& out, Error* e) {
  const Spec& spec = GetSpec(e);
  if (e->Test()) return;
  std::unique_ptr<DmxNode> tree;
  if (!view.IsEmpty()) {
    tree = DmxParse(view, e);
    if (!tree) return;
  }
  DbLockSet ls(ctx_->env);
  DbTable* job = ls.Request("db.job", DB_READ, e);
  DbTable* ixdate = ls.Request("db.ixdate", DB_READ, e);
  DbTable* ixtext = ls.Request("db.ixtext", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DmxJobSet selected;
  if (tree) {
    DmxSearch s(ixtext, ixdate, &spec);
    selected = s.Run(*tree, e);
    if (e->Test()) return;
  }
  std::vector<Error> lines;
  DmScan(job, nullptr,
         [&](DmRow& j) {
           // The name is copied into std::string to look it up in the search result.
           std::string n(j.Str(JOjob).Text(), j.Str(JOjob).Length());
           if (tree && !selected.count(n)) return true;
           StrBuf date = DmFormatDate(j.Int(JOdate));
           // Only the first ten characters of the formatted date are shown.
           date.SetLength(10);
           // The short form keeps only the description's first line.
           StrBuf desc = longForm ? StrBuf(j.Str(JOdesc)) : DmFirstLine(j.Str(JOdesc));
           Error line;
           line.Set(MsgDm::JobList) << j.Str(JOjob) << date << j.Str(JOuser)
                                    << StatusName(spec.Find(kStatusCode), (int)j.Int(JOstatus))
                                    << desc;
           lines.push_back(line);
           return true;
         },
         e);
  // The lock is released before out is called for each line.
  ls.Release(e);
  if (reverse) std::reverse(lines.begin(), lines.end());
  int n = 0;
  for (Error& l : lines) {
    if (max > 0 && n++ >= max) break;
    out(l);
  }
}
