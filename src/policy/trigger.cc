#include "policy/trigger.h"

#include <memory>

#include "db/dbenv.h"
#include "db/dbfield.h"
#include "map/maptable.h"
#include "policy/msgpolicy.h"
#include "sys/filesys.h"
#include "sys/runcommand.h"

namespace {

const char* const kNames[TT_COUNT] = {
    "change-submit", "change-content", "change-commit", "form-in",    "form-out",
    "form-save",     "form-delete",    "form-commit",   "auth-check", "auth-set",
};
const char* const kLegacy[TT_COUNT] = {
    "submit", "content", "commit", "in", "out", "save", "delete", nullptr, nullptr, nullptr,
};

constexpr int kMaxWords = 1024;

// Trigger rows of db.trigger in key (form line) order.
void ReadRows(DbEnv* env, std::vector<RhTrigger::Row>* rows, Error* e) {
  DbLockSet ls(env);
  DbTable* t = ls.Request("db.trigger", DB_READ, e);
  if (!t || !ls.Acquire(e)) return;
  DbCursor c(t);
  DbRecord r(&t->Desc());
  while (c.Next(&r, e)) {
    RhTrigger::Row row;
    row.name = r.Str(TRname);
    row.mapFlag = (int)r.Int(TRmapflag);
    row.path = r.Str(TRdfile);
    row.type = (int)r.Int(TRtrigger);
    row.command = r.Str(TRaction);
    rows->push_back(std::move(row));
  }
  ls.Release(e);
}

int TimeoutSetting(DbEnv* env, Error* e) {
  int v = DbCounters::Get(env, StrRef(kTriggerTimeoutCounter), e);
  if (v == 0) return kTriggerDefaultTimeout;
  return v < 0 ? 0 : v;
}

void StripEnd(StrBuf* out) {
  StrBuf s(*out);
  int n = s.Length();
  if (n > 0 && s[n - 1] == '\n') n--;
  if (n > 0 && s[n - 1] == '\r') n--;
  out->Set(StrRef(s.Text(), n));
}

}  // namespace

const char* TriggerTypeName(int type) {
  return type >= 0 && type < TT_COUNT ? kNames[type] : nullptr;
}

int TriggerTypeValue(const StrPtr& name) {
  for (int i = 0; i < TT_COUNT; i++)
    if (name == kNames[i]) return i;
  for (int i = 0; i < TT_COUNT; i++)
    if (kLegacy[i] && name == kLegacy[i]) return i;
  return -1;
}

StrBuf TriggerExpand(const StrPtr& command, StrDict* vars) {
  StrBuf out;
  const char* p = command.Text();
  const char* end = p + command.Length();
  while (p < end) {
    const char* pct = p;
    while (pct < end && *pct != '%') pct++;
    out.Append(p, (int)(pct - p));
    if (pct >= end) break;
    const char* close = pct + 1;
    while (close < end && *close != '%') close++;
    if (close >= end) {
      // A lone "%" without a partner is dropped; the rest is copied.
      out.Append(pct + 1, (int)(end - pct - 1));
      break;
    }
    StrRef name(pct + 1, (int)(close - pct - 1));
    if (name.Length() == 0) {
      out.Append('%');
    } else if (const StrPtr* v = vars->GetVar(name)) {
      out.Append(*v);
    }
    p = close + 1;
  }
  return out;
}

int TriggerRunCommand(const StrPtr& commandLine, const StrPtr& input, StrBuf* output,
                      int timeoutSec, Error* e) {
  std::vector<StrBuf> words;
  const char* p = commandLine.Text();
  const char* end = p + commandLine.Length();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (p < end && (int)words.size() < kMaxWords) {
    while (p < end && blank(*p)) p++;
    const char* w = p;
    while (p < end && !blank(*p)) p++;
    if (p > w) words.emplace_back(StrRef(w, (int)(p - w)));
  }
  SysRunOptions opts;
  opts.timeoutSec = timeoutSec;
  bool timedOut = false, cut = false;
  opts.outputCut = &cut;
  int status = words.empty() ? 255 : SysRunCommand(words, input, output, opts, &timedOut, e);
  StripEnd(output);
  if (cut) {
    StrBuf why;
    Error c;
    c.Set(MsgPolicy::TriggerOutputCut) << (long long)opts.maxOutput;
    c.Fmt(&why);
    output->Append("\n");
    output->Append(why);
  }
  if (timedOut) {
    StrBuf why;
    Error t;
    t.Set(MsgPolicy::TriggerTimedOut) << timeoutSec;
    t.Fmt(&why);
    if (output->Length()) output->Append("\n");
    output->Append(why);
  }
  if (status != 0 && output->Length() == 0) output->Set("no error message");
  return status;
}

void RhTrigger::Select(const std::vector<Row>& rows, const std::vector<StrBuf>& probes) {
  list_.clear();
  size_t i = 0;
  while (i < rows.size()) {
    // One run: consecutive rows with the same name and type.
    size_t j = i;
    MapTable map;
    while (j < rows.size() && rows[j].name == rows[i].name && rows[j].type == rows[i].type) {
      MapFlag f = rows[j].mapFlag == 1 ? MapExclude : rows[j].mapFlag == 2 ? MapOverlay : MapInclude;
      map.Insert(rows[j].path, f);
      j++;
    }
    bool applies = false;
    for (const StrBuf& probe : probes)
      if (map.Check(0, probe)) {
        applies = true;
        break;
      }
    if (applies) list_.push_back({rows[i].name, rows[i].type, rows[i].command});
    i = j;
  }
}

void RhTrigger::Lookup(DbEnv* env, const std::vector<StrBuf>& probes, Error* e) {
  list_.clear();
  timeout_ = TimeoutSetting(env, e);
  if (e->Test()) return;
  std::vector<Row> rows;
  ReadRows(env, &rows, e);
  if (e->Test()) return;
  Select(rows, probes);
}

void RhTrigger::LookupPaths(DbEnv* env, const std::vector<StrBuf>& depotFiles, Error* e) {
  Lookup(env, depotFiles, e);
}

void RhTrigger::LookupForm(DbEnv* env, const StrPtr& formType, Error* e) {
  Lookup(env, {StrBuf(formType)}, e);
}

void RhTrigger::LookupAuth(DbEnv* env, Error* e) { Lookup(env, {StrBuf("auth")}, e); }

bool RhTrigger::HasType(int type) const {
  for (const TriggerEntry& t : list_)
    if (t.type == type) return true;
  return false;
}

bool TriggerAfterTheFact(int type) { return type == TT_CHANGE_COMMIT || type == TT_FORM_COMMIT; }

bool RhTrigger::Fire(int type, Error* e) {
  for (const TriggerEntry& t : list_) {
    if (t.type != type) continue;
    StrBuf line = TriggerExpand(t.command, this);
    StrBuf output;
    Error run;
    int status = TriggerRunCommand(line, input_, &output, timeout_, &run);
    if (status != 0) {
      if (TriggerAfterTheFact(type)) {
        // The operation stands: a warning, with what kept the program
        // from running in its text.
        if (run.Test()) output.Append("\n").Append(run.Text());
        e->Set(MsgPolicy::TriggerFailedAfter) << t.name << output;
        return false;
      }
      if (run.Test()) e->Merge(run);
      e->Set(MsgPolicy::TriggerFailed) << t.name << output;
      return false;
    }
  }
  return true;
}

bool RhTrigger::FireForm(int type, const StrPtr& formType, const StrPtr& formName,
                         const char* action, StrBuf* formText, Error* e) {
  if (formType == "triggers" || !HasType(type)) return true;
  std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
  f->MakeTempInTempDir();
  f->SetDeleteOnClose();
  f->SetPerms(FPM_RW);
  Error written;
  f->WriteFile(*formText, &written);
  if (written.Test()) {
    if (!TriggerAfterTheFact(type)) {
      e->Merge(written);
      return false;
    }
    // The form is stored already: its triggers could not run, which is
    // reported as their failure.
    for (const TriggerEntry& t : list_)
      if (t.type == type) {
        e->Set(MsgPolicy::TriggerFailedAfter) << t.name << written.Text();
        break;
      }
    return false;
  }
  RemoveVar("formfile");
  RemoveVar("formtype");
  RemoveVar("formname");
  RemoveVar("action");
  SetVar("formfile", f->Path());
  SetVar("formtype", formType);
  SetVar("formname", formName);
  if (action) SetVar("action", action);
  bool ok = Fire(type, e);
  if (ok && (type == TT_FORM_IN || type == TT_FORM_OUT)) {
    StrBuf text;
    f->ReadWhole(&text, e);
    if (e->Test()) return false;
    *formText = text;
  }
  return ok;
}

bool TriggerFireChange(RhTrigger* t, int type, int change, Error* e) {
  StrBuf n;
  n.AppendInt(change);
  t->RemoveVar("changelist");
  t->RemoveVar("change");
  t->SetVar("changelist", n);
  t->SetVar("change", n);
  if (type == TT_CHANGE_CONTENT) {
    Error own;
    if (t->Fire(type, &own)) return true;
    e->Merge(own);
  } else if (t->Fire(type, e)) {
    return true;
  }
  if (type != TT_CHANGE_COMMIT) e->Set(MsgPolicy::SubmitValidation) << change;
  return false;
}

namespace {

bool AuthFire(DbEnv* env, RhTrigger* t, int type, const StrPtr& user, const StrPtr& input,
              const ErrorId& failed, Error* e) {
  t->LookupAuth(env, e);
  if (e->Test()) return false;
  if (!t->HasType(TT_AUTH_CHECK)) {
    e->Set(MsgPolicy::AuthTriggerMissing) << TriggerTypeName(TT_AUTH_CHECK);
    return false;
  }
  if (!t->HasType(type)) {
    e->Set(MsgPolicy::AuthTriggerMissing) << TriggerTypeName(type);
    return false;
  }
  t->RemoveVar("user");
  t->SetVar("user", user);
  t->SetInput(input);
  if (t->Fire(type, e)) return true;
  e->Set(failed);
  return false;
}

}  // namespace

bool TriggerAuthCheck(DbEnv* env, RhTrigger* t, const StrPtr& user, const StrPtr& password,
                      Error* e) {
  StrBuf in(password);
  in.Append('\n');
  return AuthFire(env, t, TT_AUTH_CHECK, user, in, MsgPolicy::PasswordInvalid, e);
}

bool TriggerAuthSet(DbEnv* env, RhTrigger* t, const StrPtr& user, const StrPtr& oldPassword,
                    const StrPtr& newPassword, Error* e) {
  StrBuf in(oldPassword);
  in.Append('\n');
  in.Append(newPassword);
  in.Append('\n');
  return AuthFire(env, t, TT_AUTH_SET, user, in, MsgPolicy::PasswordNotChanged, e);
}

bool TriggerHasAuthCheck(DbEnv* env, Error* e) {
  RhTrigger t;
  t.LookupAuth(env, e);
  return t.HasType(TT_AUTH_CHECK);
}
