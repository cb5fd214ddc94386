#include "dm/forms/dmchange.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "dm/dmfix.h"
#include "dm/dmindexes.h"
#include "dm/dmtext.h"
#include "dm/forms/dmjob.h"
#include "dm/jobs/jobview.h"
#include "dm/msgdm.h"

namespace {

const char kPlaceholder[] = "<enter description here>\n";

StrBuf ChangeWord(long long n) {
  StrBuf s("Change ");
  s.AppendInt(n);
  return s;
}

// Visits the opened files of a client: its db.working rows, whose client
// files all begin "//client/", found from that key on.
void ScanClientOpened(DbTable* working, const StrPtr& client,
                      const std::function<bool(DmRow&)>& visit, Error* e) {
  StrBuf prefix("//");
  prefix.Append(client);
  prefix.Append("/");
  DbRecord start(&working->Desc());
  DmLowest(working, &start);
  start.SetStr(WOcfile, prefix);
  DmScan(working, &start,
         [&](DmRow& w) {
           const StrPtr& k = w.Str(WOcfile);
           if (k.Length() < prefix.Length() || k.ComparePrefix(prefix, prefix.Length()) != 0)
             return false;
           return w.Str(WOclient).Compare(client) != 0 || visit(w);
         },
         e);
}

// The opened files of a client in changelist `change` (depot paths); of
// the default changelist, only those `user` opened (each user of a
// workspace has the default changelist of their own files).
std::vector<StrBuf> Opened(DbTable* working, const StrPtr& client, long long change, Error* e,
                           const StrPtr* user = nullptr) {
  std::vector<StrBuf> out;
  ScanClientOpened(working, client,
                   [&](DmRow& w) {
                     if (w.Int(WOchange) == change &&
                         (!user || change != 0 || w.Str(WOuser).Compare(*user) == 0))
                       out.emplace_back(w.Str(WOdfile));
                     return true;
                   },
                   e);
  return out;
}

std::vector<StrBuf> Fixes(DbTable* fix, DbTable* fixrev, long long change, Error* e,
                          std::vector<StrBuf>* statuses = nullptr) {
  std::vector<DbRecord> rows;
  DmFixesOfChange(fix, fixrev, change, &rows, e);
  std::vector<StrBuf> out;
  for (const DbRecord& r : rows) {
    out.emplace_back(r.Str(FXjob));
    if (statuses) statuses->emplace_back(r.Str(FXstatus));
  }
  return out;
}

// "job status", a Jobs line of the per-job layout.
StrBuf JobLine(const StrPtr& job, const StrPtr& status) {
  StrBuf line(job);
  line << " " << status;
  return line;
}

// A set of names, for membership tests on long lists (a changelist's
// files): sorted once, then searched.
class NameSet {
 public:
  explicit NameSet(const std::vector<StrBuf>& v) : names_(v) {
    std::sort(names_.begin(), names_.end(), Less);
  }
  bool Has(const StrPtr& s) const {
    auto it = std::lower_bound(names_.begin(), names_.end(), s,
                               [](const StrBuf& a, const StrPtr& b) { return a.Compare(b) < 0; });
    return it != names_.end() && it->Compare(s) == 0;
  }

 private:
  static bool Less(const StrBuf& a, const StrBuf& b) { return a.Compare(b) < 0; }
  std::vector<StrBuf> names_;
};

bool Contains(const std::vector<StrBuf>& v, const StrPtr& s) {
  for (const StrBuf& x : v)
    if (x.Compare(s) == 0) return true;
  return false;
}

// The code of the job form's Status field.
constexpr int kJobStatusCode = 102;

// True when `value` is one of the '/'-separated values of the job Status
// field (compared without case); `out` gets it as the field lists it.
bool FixStatusAllowed(const SpecElem& status, const StrPtr& value, StrBuf* out) {
  const char* p = status.values.Text();
  while (status.hasValues && *p) {
    const char* end = strchr(p, '/');
    int n = end ? (int)(end - p) : (int)strlen(p);
    StrRef one(p, n);
    if (one.CompareFolded(value) == 0) {
      out->Set(one);
      return true;
    }
    p += n + (end ? 1 : 0);
  }
  return false;
}

}  // namespace

bool ChangeMgr::PerJobStatus() const { return StrRef(Type()->name) == "changex"; }

void ChangeMgr::Output(const StrPtr& name, bool, StrDict* form, Error* e) {
  bool isNew = name.IsEmpty() || name == "new";
  bool perJob = PerJobStatus();
  // The user's JobView picks the jobs offered for a new changelist.
  StrBuf jobView;
  std::vector<std::string> offered;
  if (isNew) {
    DbLockSet ls(ctx_->env);
    DbTable* user = ls.Request("db.user", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    DmRow u(user);
    u.SetStr(USuser, ctx_->user);
    if (u.Get(e) == 1) jobView = u.Str(USjobview);
  }
  if (!jobView.IsEmpty()) {
    Error ve;
    JobMgr jobs(ctx_);
    jobs.List(jobView, 0, false, false, [&](Error& line) {
      const StrPtr* j = line.GetDict()->GetVar("job");
      if (j) offered.emplace_back(j->Text(), j->Length());
    }, &ve);
    if (ve.Test()) {
      e->Set(MsgDm::InvalidJobView);
      return;
    }
  }
  DbLockSet ls(ctx_->env);
  DbTable* working = ls.Request("db.working", DB_READ, e);
  DbTable* change = ls.Request("db.change", DB_READ, e);
  DbTable* desc = ls.Request("db.desc", DB_READ, e);
  DbTable* fix = ls.Request("db.fix", DB_READ, e);
  DbTable* fixrev = ls.Request("db.fixrev", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  if (isNew) {
    form->SetVar("Change", "new");
    form->SetVar("Client", ctx_->client);
    form->SetVar("User", ctx_->user);
    form->SetVar("Status", "new");
    form->SetVar("Description", kPlaceholder);
    int x = 0;
    for (const std::string& j : offered)
      form->SetVar("Jobs", x++, perJob ? JobLine(StrRef(j), StrRef("closed")) : StrBuf(StrRef(j)));
    x = 0;
    for (StrBuf& f : Opened(working, ctx_->client, 0, e, &ctx_->user))
      if (ctx_->Lists(f)) form->SetVar("Files", x++, f);
    return;
  }
  long long n = 0;
  DmRow c(change);
  if (DmChangeNumber(name, &n)) c.SetInt(CHchange, n);
  if (n <= 0 || c.Get(e) != 1) {
    if (!e->Test()) e->Set(MsgDm::NoSuchChange) << name;
    return;
  }
  DmRow d(desc);
  d.SetInt(DEkey, n);
  d.Get(e);
  form->SetVar("Change", (long long)n);
  form->SetVar("Date", DmFormatDate(c.Int(CHdate)));
  form->SetVar("Client", c.Str(CHclient));
  form->SetVar("User", c.Str(CHuser));
  form->SetVar("Status", c.Int(CHstatus) ? "submitted" : "pending");
  form->SetVar("Description", d.Str(DEdesc));
  int x = 0;
  std::vector<StrBuf> statuses;
  std::vector<StrBuf> fixed = Fixes(fix, fixrev, n, e, &statuses);
  for (size_t i = 0; i < fixed.size(); i++)
    form->SetVar("Jobs", x++, perJob ? JobLine(fixed[i], statuses[i]) : fixed[i]);
  x = 0;
  for (StrBuf& f : Opened(working, c.Str(CHclient), n, e))
    if (ctx_->Lists(f)) form->SetVar("Files", x++, f);
}

void ChangeMgr::Input(StrDict* form, Error* msg, Error* e) {
  StrBuf name = Field(form, "Change");
  bool isNew = name.IsEmpty() || name == "new";
  // The form's own value, not a copy (a description may be very large):
  // the form's entries stay where they are while other fields change.
  const StrPtr* descField = form->GetVar("Description");
  StrRef description(descField ? descField->Text() : "", descField ? descField->Length() : 0);
  if (description.IsEmpty() || description == kPlaceholder) {
    e->Set(MsgDm::ChangeDescMissing);
    return AtLine("Description", -1, e);
  }
  std::vector<StrBuf> files = ListField(form, "Files");
  // The status each fix gives its job: one of the values of the job
  // form's Status field; the form's JobStatus for all of them, or (the
  // per-job layout) each Jobs line's second word; "closed" when the form
  // leaves it out.
  bool perJob = PerJobStatus();
  std::unique_ptr<JobMgr> jobSpec;  // read only when a status is given
  auto allowed = [&](const StrPtr& value, StrBuf* out) {
    if (!jobSpec) jobSpec = std::make_unique<JobMgr>(ctx_);
    const SpecElem* statusEl = jobSpec->GetSpec(e).Find(kJobStatusCode);
    if (e->Test()) return false;
    if (statusEl && FixStatusAllowed(*statusEl, value, out)) return true;
    e->Set(MsgDm::FixStatusBad) << (statusEl ? StrRef(statusEl->values) : StrRef(""));
    return false;
  };
  StrBuf fixStatus("closed");
  StrBuf jobStatus = Field(form, "JobStatus");
  if (!perJob && !jobStatus.IsEmpty() && !allowed(jobStatus, &fixStatus))
    return AtLine("JobStatus", -1, e);
  std::vector<StrBuf> jobs, jobStatuses;
  std::vector<StrBuf> jobLines = ListField(form, "Jobs");
  for (int i = 0; i < (int)jobLines.size(); i++) {
    std::vector<StrBuf> w;
    SpecData::SplitWords(jobLines[i], &w);
    if (w.empty()) continue;
    StrBuf status = fixStatus;
    if (perJob && w.size() > 1 && !allowed(w[1], &status)) return AtLine("Jobs", i, e);
    jobs.push_back(w[0]);
    jobStatuses.push_back(status);
  }

  DbLockSet ls(ctx_->env);
  ls.Request("db.counters", DB_WRITE, e);
  DbTable* working = ls.Request("db.working", DB_WRITE, e);
  DbTable* change = ls.Request("db.change", DB_WRITE, e);
  DbTable* changex = ls.Request("db.changex", DB_WRITE, e);
  DbTable* desc = ls.Request("db.desc", DB_WRITE, e);
  DbTable* job = ls.Request("db.job", DB_READ, e);
  DbTable* fix = ls.Request("db.fix", DB_WRITE, e);
  DbTable* fixrev = ls.Request("db.fixrev", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;

  long long n = 0;
  DmRow old(change);
  StrBuf client = ctx_->client;
  if (!isNew) {
    if (DmChangeNumber(name, &n)) old.SetInt(CHchange, n);
    if (n <= 0 || old.Get(e) != 1) {
      if (!e->Test()) e->Set(MsgDm::NoSuchChange) << name;
      return;
    }
    if (old.Int(CHstatus) != 0) {
      e->Set(MsgDm::ChangeSubmitted) << name;
      return;
    }
    if (old.Str(CHuser) != ctx_->user && !ctx_->force) {
      e->Set(MsgDm::ChangeNotYours) << name << old.Str(CHuser);
      return;
    }
    client = old.Str(CHclient);
  }
  // Files: only those opened on the client, in its default changelist or
  // in this one.  The form the caller was shown left out the files he may
  // not list: those of this changelist stay in it, and one he names is
  // taken only from his own default changelist (a file he opened), so
  // that the answer tells nothing about the others.
  NameSet inDefault(Opened(working, client, 0, e, &ctx_->user));
  std::vector<StrBuf> inThisList = isNew ? std::vector<StrBuf>() : Opened(working, client, n, e);
  NameSet inThis(inThisList);
  std::vector<StrBuf> kept = files;
  for (const StrBuf& f : inThisList)
    if (!ctx_->Lists(f)) kept.push_back(f);
  NameSet listedFiles(kept);
  for (int i = 0; i < (int)files.size(); i++) {
    bool seen = inThis.Has(files[i]) && ctx_->Lists(files[i]);
    if (!inDefault.Has(files[i]) && !seen) {
      e->Set(MsgDm::CantIncludeUnopened);
      return AtLine("Files", i, e);
    }
  }
  for (int i = 0; i < (int)jobs.size(); i++) {
    DbRecord jr(&job->Desc());
    jr.SetStr(JOjob, jobs[i]);
    if (job->Get(&jr, e) != 1) {
      if (!e->Test()) e->Set(MsgDm::NoSuchJob) << jobs[i];
      return AtLine("Jobs", i, e);
    }
  }
  std::vector<StrBuf> oldStatuses;
  std::vector<StrBuf> oldJobs =
      isNew ? std::vector<StrBuf>() : Fixes(fix, fixrev, n, e, &oldStatuses);
  if (e->Test()) return;
  // The per-job layout may change the status of a job fixed already.
  auto statusChanged = [&](size_t i) {
    if (!perJob) return false;
    for (size_t k = 0; k < oldJobs.size(); k++)
      if (oldJobs[k].Compare(jobs[i]) == 0) return oldStatuses[k] != jobStatuses[i];
    return false;
  };

  // A form that changes nothing writes nothing (not even the date).
  if (!isNew) {
    DmRow od(desc);
    od.SetInt(DEkey, n);
    bool same = od.Get(e) == 1 && od.Str(DEdesc) == description;
    for (const StrBuf& f : kept) same = same && inThis.Has(f);
    for (const StrBuf& f : inThisList) same = same && listedFiles.Has(f);
    for (const StrBuf& j : jobs) same = same && Contains(oldJobs, j);
    for (const StrBuf& j : oldJobs) same = same && Contains(jobs, j);
    for (size_t i = 0; i < jobs.size(); i++) same = same && !statusChanged(i);
    if (e->Test()) return;
    if (same) {
      msg->Set(MsgDm::ChangeNotChanged) << ChangeWord(n);
      return;
    }
  }

  if (isNew) {
    n = DmNextChangeNumber(ctx_->env, change, e);
    if (e->Test()) return;
  }
  DmRow c(change);
  c.SetInt(CHchange, n);
  c.SetInt(CHkey, n);
  c.SetStr(CHclient, client);
  c.SetStr(CHuser, isNew ? ctx_->user : StrBuf(old.Str(CHuser)));
  c.SetInt(CHdate, ctx_->Now());
  c.SetInt(CHstatus, 0);
  c.SetStr(CHdesc, StrRef(description.Text(), std::min(description.Length(), 31)));
  DmChangePut(change, changex, c.r, e);
  DmRow d(desc);
  d.SetInt(DEkey, n);
  d.SetStr(DEdesc, description);
  // Without form triggers (which read the stored form again) the form's
  // copy of the description goes now: it may be as large as a message, and
  // every copy held while the record is stored costs that much again.
  if (triggers_.Empty()) {
    form->ReplaceVar("Description", StrRef(""));
    description.Set(d.Str(DEdesc));
  }
  d.Put(e);

  // Move files between the default changelist and this one.
  int added = 0, removed = 0;
  std::vector<DbRecord> moves;
  ScanClientOpened(working, client,
         [&](DmRow& w) {
           bool listed = listedFiles.Has(w.Str(WOdfile));
           if (w.Int(WOchange) == 0 && listed) {
             w.SetInt(WOchange, n);
             moves.push_back(w.r);
             added++;
           } else if (w.Int(WOchange) == n && !listed) {
             w.SetInt(WOchange, 0);
             moves.push_back(w.r);
             removed++;
           }
           return true;
         },
         e);
  for (DbRecord& r : moves)
    if (!e->Test()) working->Put(r, e);
  int fixed = 0, unfixed = 0;
  for (size_t i = 0; i < jobs.size(); i++) {
    const StrBuf& j = jobs[i];
    bool known = Contains(oldJobs, j);
    if ((known && !statusChanged(i)) || e->Test()) continue;
    DmRow f(fix);
    f.SetStr(FXjob, j);
    f.SetInt(FXchange, n);
    f.SetInt(FXdate, ctx_->Now());
    f.SetStr(FXstatus, jobStatuses[i]);
    f.SetStr(FXclient, client);
    f.SetStr(FXuser, ctx_->user);
    DmFixPut(fix, fixrev, f.r, e);
    if (!known) fixed++;
  }
  for (StrBuf& j : oldJobs) {
    if (Contains(jobs, j) || e->Test()) continue;
    DmRow f(fix);
    f.SetStr(FXjob, j);
    f.SetInt(FXchange, n);
    DmFixDelete(fix, fixrev, f.r, e);
    unfixed++;
  }
  if (e->Test()) return;
  if (isNew) {
    StrBuf number;
    number.AppendInt(n);
    form->ReplaceVar("Change", number);
  }
  Error& m = isNew ? msg->Set(MsgDm::ChangeCreated) : msg->Set(MsgDm::ChangeUpdated);
  m << ChangeWord(n);
  // Optional segments vanish when their variable is not set.
  StrDict* dict = m.GetDict();
  if (added) dict->SetVar("workCount", (long long)added);
  if (removed) dict->SetVar("workCount2", (long long)removed);
  if (fixed) dict->SetVar("jobCount", (long long)fixed);
  if (unfixed) dict->SetVar("jobCount2", (long long)unfixed);
}

void ChangeMgr::Delete(const StrPtr& name, Error* msg, Error* e) {
  long long n = 0;
  DbLockSet ls(ctx_->env);
  DbTable* revcx = ls.Request("db.revcx", DB_READ, e);
  DbTable* working = ls.Request("db.working", DB_READ, e);
  DbTable* change = ls.Request("db.change", DB_WRITE, e);
  DbTable* changex = ls.Request("db.changex", DB_WRITE, e);
  DbTable* desc = ls.Request("db.desc", DB_WRITE, e);
  DbTable* fix = ls.Request("db.fix", DB_READ, e);
  DbTable* fixrev = ls.Request("db.fixrev", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DmRow c(change);
  if (DmChangeNumber(name, &n)) c.SetInt(CHchange, n);
  if (n <= 0 || c.Get(e) != 1) {
    if (!e->Test()) e->Set(MsgDm::NoSuchChange) << name;
    return;
  }
  if (c.Str(CHuser) != ctx_->user && !ctx_->force) {
    e->Set(MsgDm::ChangeNotYours) << name << c.Str(CHuser);
    return;
  }
  // The changelist's revisions: the db.revcx rows from its number on.
  int files = 0;
  DbRecord start(&revcx->Desc());
  DmLowest(revcx, &start);
  start.SetInt(RXchange, n);
  DmScan(revcx, &start,
         [&](DmRow& r) {
           if (r.Int(RXchange) != n) return false;
           files++;
           return true;
         },
         e);
  if (files) {
    e->Set(MsgDm::ChangeHasFiles) << ChangeWord(n) << files;
    return;
  }
  int fixes = (int)Fixes(fix, fixrev, n, e).size();
  if (fixes) {
    e->Set(MsgDm::ChangeHasFixes) << ChangeWord(n) << fixes;
    return;
  }
  int opened = (int)Opened(working, c.Str(CHclient), n, e).size();
  if (opened) {
    e->Set(MsgDm::ChangeHasOpened) << ChangeWord(n) << opened;
    return;
  }
  if (e->Test()) return;
  DmChangeDelete(change, changex, c.r, e);
  DmRow d(desc);
  d.SetInt(DEkey, n);
  d.Delete(e);
  if (!e->Test()) msg->Set(MsgDm::ChangeDeleted) << ChangeWord(n);
}
