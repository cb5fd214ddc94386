#include "db/restore.h"

#include <algorithm>
#include <map>
#include <memory>

#include "db/checkpoint.h"
#include "db/msgdb.h"
#include "sys/fileio.h"
#include "sys/filesys.h"
#include "sys/logsink.h"

namespace {

struct Pending {
  DbJournalOp op;
  int line;
  int table;
  DbRecord record;
};

class Restorer {
 public:
  Restorer(DbEnv* env, const StrPtr& name, const DbRestoreOptions& opt)
      : env_(env), name_(name), opt_(opt), pending_(env->Schema().Count()) {}

  DbRestoreResult Run(DbJournalSource* src, Error* e);
  long Unfinished() const { return unfinished_; }

 private:
  void AddToBatch(std::vector<Pending>* list);
  bool Marker(DbJournalOp op, long long pid, Error* e);

  bool ApplyBatch(Error* e);
  bool ApplyTable(int ti, std::vector<Pending>& list, Error* e);
  void Fail(int line, Error* e) { e->Set(MsgDb::FileFailed) << name_ << line; }

  DbEnv* env_;
  StrRef name_;
  DbRestoreOptions opt_;
  std::vector<std::vector<Pending>> pending_;
  std::vector<DbRecord> spare_;
  int count_ = 0;
  std::vector<Pending> chunk_;                      // since the last marker
  std::map<long long, std::vector<Pending>> open_;  // held per process id
  std::vector<Pending> ready_;  // ended while a tentative one is applied
  long long tentative_ = 0;     // process applied ahead of its end marker
  long tentativeCount_ = 0;
  long unfinished_ = 0;
};

void Restorer::AddToBatch(std::vector<Pending>* list) {
  for (Pending& p : *list) {
    pending_[p.table].push_back(std::move(p));
    count_++;
  }
  list->clear();
}

bool Restorer::Marker(DbJournalOp op, long long pid, Error* e) {
  std::vector<Pending>& held = open_[pid];
  for (Pending& p : chunk_) held.push_back(std::move(p));
  chunk_.clear();
  int bunch = opt_.bunch > 0 ? opt_.bunch : 1;
  if (op == JOP_END) {
    std::vector<Pending> done = std::move(held);
    open_.erase(pid);
    if (tentative_ && tentative_ != pid) {
      for (Pending& p : done) ready_.push_back(std::move(p));
      return true;
    }
    AddToBatch(&done);
    if (tentative_ == pid) {
      tentative_ = 0;
      tentativeCount_ = 0;
      AddToBatch(&ready_);
      if (!ApplyBatch(e)) return false;
      return env_->Commit(e);
    }
    return count_ < bunch || ApplyBatch(e);
  }
  // A mid-transaction marker.
  if (tentative_ == pid) {
    tentativeCount_ += (long)held.size();
    AddToBatch(&held);
    return count_ < bunch || ApplyBatch(e);
  }
  if (!tentative_ && open_.size() == 1 && (long)held.size() > opt_.holdLimit) {
    // A long transaction alone: applied from here on, with a commit point
    // just before it to come back to.
    if (!ApplyBatch(e) || !env_->Commit(e)) return false;
    tentative_ = pid;
    tentativeCount_ = (long)held.size();
    AddToBatch(&held);
    return count_ < bunch || ApplyBatch(e);
  }
  return true;
}

DbRestoreResult Restorer::Run(DbJournalSource* src, Error* e) {
  DbJournalReader reader(src);
  DbJournalEntry ent;
  int bunch = opt_.bunch > 0 ? opt_.bunch : 1;
  for (;;) {
    Error re;
    if (!ent.record.Desc() && !spare_.empty()) {
      ent.record = std::move(spare_.back());
      spare_.pop_back();
    }
    if (!reader.Next(&ent, &re)) {
      if (re.Test()) {
        e->Merge(re);
        Fail(reader.Line(), e);
        return DBR_FAILED;
      }
      break;
    }
    if (ent.op == JOP_MID || ent.op == JOP_END) {
      if (!Marker(ent.op, ent.pid, e)) {
        Fail(ent.line, e);
        return DBR_FAILED;
      }
      continue;
    }
    if (ent.op == JOP_VERIFY) {
      if (!ApplyBatch(e)) return DBR_FAILED;
      DbTable* t = env_->Table(ent.table);
      DbRecord cur(&t->Desc());
      cur.CopyFrom(ent.record);
      Error ge;
      int found = t->Get(&cur, &ge);
      if (ge.Test()) {
        e->Merge(ge);
        Fail(ent.line, e);
        return DBR_FAILED;
      }
      if (!found || !cur.Equals(ent.record)) {
        e->Set(MsgDb::FileSkipped) << name_;
        return DBR_SKIPPED;
      }
      continue;
    }
    if (opt_.progress) opt_.progress->Add(env_->Schema().Table(ent.table).name.c_str());
    // The record waits for its transaction's end; the reader lays out a
    // new one.
    chunk_.push_back(Pending{ent.op, ent.line, ent.table, std::move(ent.record)});
    ent.record.Reset(nullptr);
  }
  (void)bunch;
  // What never saw its end marker is not replayed.
  unfinished_ = (long)chunk_.size() + tentativeCount_;
  chunk_.clear();
  for (auto& [pid, held] : open_)
    if (pid != tentative_) unfinished_ += (long)held.size();
  open_.clear();
  if (tentative_) {
    for (auto& list : pending_) list.clear();
    count_ = 0;
    Error ae;
    env_->Abort(&ae);
    if (ae.Test()) {
      e->Merge(ae);
      return DBR_FAILED;
    }
    tentative_ = 0;
    AddToBatch(&ready_);
  }
  return ApplyBatch(e) ? DBR_DONE : DBR_FAILED;
}

bool Restorer::ApplyBatch(Error* e) {
  for (int ti = 0; ti < (int)pending_.size(); ti++) {
    if (pending_[ti].empty()) continue;
    if (!ApplyTable(ti, pending_[ti], e)) return false;
    pending_[ti].clear();
  }
  count_ = 0;
  return true;
}

bool Restorer::ApplyTable(int ti, std::vector<Pending>& list, Error* e) {
  DbTable* t = env_->Table(ti);
  const DbKeyDesc& key = t->Schema().key;
  // One pass finds whether the batch is already in key order (a checkpoint
  // is) and where each key's run ends; otherwise sort by key, then line.
  std::vector<unsigned char> sameAsNext(list.size(), 0);
  bool sorted = true;
  for (size_t i = 0; i + 1 < list.size(); i++) {
    int c = DbCodec::CompareRecords(key, list[i].record, list[i + 1].record);
    if (c > 0) { sorted = false; break; }
    sameAsNext[i] = c == 0;
  }
  if (!sorted) {
    std::stable_sort(list.begin(), list.end(), [&](const Pending& a, const Pending& b) {
      int c = DbCodec::CompareRecords(key, a.record, b.record);
      return c ? c < 0 : a.line < b.line;
    });
    for (size_t i = 0; i + 1 < list.size(); i++)
      sameAsNext[i] = DbCodec::CompareRecords(key, list[i].record, list[i + 1].record) == 0;
  }
  size_t i = 0;
  while (i < list.size()) {
    size_t j = i;
    while (j + 1 < list.size() && sameAsNext[j]) j++;
    const Pending& last = list[j];
    // Of several records with one key only the last is applied.
    bool droppedPut = false;
    for (size_t k = i; k < j; k++)
      if (list[k].op == JOP_PUT || list[k].op == JOP_REPLACE) droppedPut = true;
    Error ae;
    if (last.op == JOP_DELETE) {
      int n = t->Delete(last.record, &ae);
      if (!ae.Test() && n == 0 && !opt_.force && !droppedPut) ae.Set(MsgDb::ReplayFailed);
    } else {
      t->Put(last.record, &ae);
    }
    if (ae.Test()) {
      e->Merge(ae);
      Fail(last.line, e);
      return false;
    }
    i = j + 1;
  }
  // Keep the records' storage for the next batch.
  for (Pending& p : list)
    if (spare_.size() < 8192) spare_.push_back(std::move(p.record));
  return true;
}

class FileSource : public DbJournalSource {
 public:
  explicit FileSource(FileSys* f) : f_(f) {}
  int Read(char* buf, int len, Error* e) override { return f_->Read(buf, len, e); }

 private:
  FileSys* f_;
};

}  // namespace

DbRestoreResult DbRestoreSource(DbEnv* env, DbJournalSource* src, const StrPtr& name,
                                const DbRestoreOptions& opt, Error* e, long* unfinished) {
  Restorer r(env, name, opt);
  DbRestoreResult rc = r.Run(src, e);
  if (unfinished) *unfinished = r.Unfinished();
  return rc;
}

void DbRestoreFiles(DbEnv* env, int argc, char** argv, const DbRestoreOptions& opt, Error* e) {
  // Replaying the journal this restore appends to would read its own
  // output and never end.
  if (DbJournal* j = env->Journal()) {
    for (int i = 0; i < argc; i++) {
      if (j->Path() != "-" && FileIO::SameFile(argv[i], j->Path().Text())) {
        e->Set(MsgDb::RestoreFromLiveJournal) << argv[i];
        return;
      }
    }
  }
  for (int i = 0; i < argc; i++) {
    StrRef name(argv[i]);
    Error msg;
    msg.Set(MsgDb::Recovering) << name;
    DbPrintInfo(msg);
    bool gz = name.Length() > 3 && name.View().substr(name.Length() - 3) == ".gz";
    std::unique_ptr<FileSys> f(CreateFile(gz ? LFT_GZIP : LFT_BINARY));
    f->Set(name);
    f->Open(FOM_READ, e);
    if (e->Test()) return;
    FileSource src(f.get());
    Error re;
    long unfinished = 0;
    DbRestoreResult rc = DbRestoreSource(env, &src, name, opt, &re, &unfinished);
    Error ce;
    f->Close(&ce);
    if (unfinished) {
      Error w;
      w.Set(MsgDb::Unfinished) << name << unfinished;
      LogSink::Global()->Log(w);
    }
    if (rc == DBR_SKIPPED) {
      LogSink::Global()->Log(re);
      continue;
    }
    if (rc == DBR_FAILED) {
      e->Merge(re);
      return;
    }
  }
}
