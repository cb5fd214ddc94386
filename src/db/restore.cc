#include "db/restore.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "db/checkpoint.h"
#include "db/msgdb.h"
#include "sys/fileio.h"
#include "sys/filesys.h"
#include "sys/logsink.h"

namespace {

// Held records live in an arena as bytes: the encoded key, the encoded data
// and, when the table's key allows one, the record's sort key.  The
// journal reader's record is reused for every line, so holding a record
// costs no allocation of its own.
//
// Sort key bytes (built by SortKey, compared with memcmp; the order of
// DbCodec::CompareRecords):
//   per key field in key-list order
//     number   8 bytes, big-endian, sign bit flipped
//     octets   16 bytes as stored
//     string   the bytes, then one 0 byte
//   each field's bytes inverted (255 - b) when the field sorts descending;
//   blobs (which compare equal) contribute nothing.
// No sort key is built when names compare by a folding case mode, or when
// a string of the key holds a 0 byte: such a batch is sorted by comparing
// encoded keys, as the B-tree does.
class Arena {
 public:
  char* Alloc(size_t n) {
    n = (n + 7) & ~(size_t)7;
    while (cur_ < blocks_.size() && used_ + n > blocks_[cur_].cap) {
      cur_++;
      used_ = 0;
    }
    if (cur_ == blocks_.size())
      blocks_.push_back(Block{std::make_unique<char[]>(std::max(n, kBlock)), std::max(n, kBlock)});
    char* p = blocks_[cur_].mem.get() + used_;
    used_ += n;
    return p;
  }
  // Forgets every allocation; the first block is kept for reuse.
  void Reset() {
    if (blocks_.size() > 1) blocks_.resize(1);
    cur_ = 0;
    used_ = 0;
  }

 private:
  static constexpr size_t kBlock = 4 << 20;
  struct Block {
    std::unique_ptr<char[]> mem;
    size_t cap;
  };
  std::vector<Block> blocks_;
  size_t cur_ = 0, used_ = 0;
};

struct Pending {
  const char* p;  // key, data, sort key
  uint32_t klen, dlen, slen;
  int line;
  int table;
  DbJournalOp op;
  StrRef Key() const { return StrRef(p, (int)klen); }
  StrRef Data() const { return StrRef(p + klen, (int)dlen); }
  const unsigned char* Sort() const { return (const unsigned char*)p + klen + dlen; }
};

void PutBig(StrBuf* out, uint64_t v, bool invert) {
  char b[8];
  for (int i = 0; i < 8; i++) b[i] = (char)((v >> (56 - 8 * i)) & 0xff);
  if (invert)
    for (char& c : b) c = (char)~c;
  out->Append(b, 8);
}

// The sort key of r (layout above); false when it cannot have one.
bool SortKey(const DbKeyDesc& key, const DbRecord& r, StrBuf* out) {
  out->Clear();
  for (const DbKeyField& kf : key.keys) {
    int type = r.Type(kf.field);
    bool inv = kf.order < 0;
    if (DbTypeIsNumber(type)) {
      PutBig(out, (uint64_t)r.IntAt(kf.field) ^ (1ull << 63), inv);
    } else if (type == DFT_OCTETS) {
      const unsigned char* o = r.OctetsAt(kf.field);
      for (int i = 0; i < kDbOctetsSize; i++) out->Append((char)(inv ? ~o[i] : o[i]));
    } else if (DbTypeIsString(type)) {
      if (type == DFT_NAME && StrPtr::CaseMode()) return false;
      const StrPtr& s = r.StrAt(kf.field);
      if (memchr(s.Text(), 0, s.Length())) return false;
      if (!inv) {
        out->Append(s.Text(), s.Length());
        out->Append('\0');
      } else {
        char* d = out->Extend(s.Length());
        for (int i = 0; i < s.Length(); i++) d[i] = (char)~s.Text()[i];
        out->Append((char)0xff);
      }
    }
  }
  return true;
}

class Restorer {
 public:
  Restorer(DbEnv* env, const StrPtr& name, const DbRestoreOptions& opt)
      : env_(env), name_(name), opt_(opt), pending_(env->Schema().Count()) {}

  DbRestoreResult Run(DbJournalSource* src, Error* e);
  long Unfinished() const { return unfinished_; }
  int CutLine() const { return cutLine_; }
  bool EndMarked() const { return endMarked_; }

 private:
  void Hold(const DbJournalEntry& ent);
  void AddToBatch(std::vector<Pending>* list);
  bool Marker(DbJournalOp op, long long pid, Error* e);

  bool ApplyBatch(Error* e);
  bool ApplyTable(int ti, std::vector<Pending>& list, Error* e);
  void Fail(int line, Error* e) { e->Set(MsgDb::FileFailed) << name_ << line; }

  DbEnv* env_;
  StrRef name_;
  DbRestoreOptions opt_;
  std::vector<std::vector<Pending>> pending_;
  Arena arena_;
  StrBuf key_, data_, sort_;
  int count_ = 0;
  std::vector<Pending> chunk_;                      // since the last marker
  std::map<long long, std::vector<Pending>> open_;  // held per process id
  std::vector<Pending> ready_;  // ended while a tentative one is applied
  long long tentative_ = 0;     // process applied ahead of its end marker
  long tentativeCount_ = 0;
  long unfinished_ = 0;
  int cutLine_ = 0;
  bool inDump_ = false;     // a dump's begin marker read, its end not yet
  bool endMarked_ = false;  // the last entry read was a dump's end marker
};

void Restorer::Hold(const DbJournalEntry& ent) {
  const DbTableSchema& ts = env_->Schema().Table(ent.table);
  DbCodec::EncodeKey(ts, ent.record, &key_);
  DbCodec::EncodeData(ts, ent.record, &data_);
  bool sortable = SortKey(ts.key, ent.record, &sort_);
  uint32_t slen = sortable ? (uint32_t)sort_.Length() : 0;
  char* p = arena_.Alloc((size_t)key_.Length() + data_.Length() + slen + 1);
  memcpy(p, key_.Text(), key_.Length());
  memcpy(p + key_.Length(), data_.Text(), data_.Length());
  if (slen) memcpy(p + key_.Length() + data_.Length(), sort_.Text(), slen);
  // A record without a sort key is marked by slen ~0.
  chunk_.push_back(Pending{p, (uint32_t)key_.Length(), (uint32_t)data_.Length(),
                           sortable ? slen : ~0u, ent.line, ent.table, ent.op});
}

void Restorer::AddToBatch(std::vector<Pending>* list) {
  for (Pending& p : *list) {
    pending_[p.table].push_back(p);
    count_++;
  }
  list->clear();
}

bool Restorer::Marker(DbJournalOp op, long long pid, Error* e) {
  std::vector<Pending>& held = open_[pid];
  held.insert(held.end(), chunk_.begin(), chunk_.end());
  chunk_.clear();
  int bunch = opt_.bunch > 0 ? opt_.bunch : 1;
  if (op == JOP_END) {
    std::vector<Pending> done = std::move(held);
    open_.erase(pid);
    if (tentative_ && tentative_ != pid) {
      ready_.insert(ready_.end(), done.begin(), done.end());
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
  for (;;) {
    Error re;
    if (!reader.Next(&ent, &re)) {
      if (re.Test() && reader.Cut()) {
        // The last line stops short: its transaction never ended.
        cutLine_ = reader.Line();
        break;
      }
      if (re.Test()) {
        e->Merge(re);
        Fail(reader.Line(), e);
        return DBR_FAILED;
      }
      break;
    }
    endMarked_ = ent.op == JOP_END && ent.pid == kDbDumpEndPid && inDump_;
    if (ent.op == JOP_END && (ent.pid == kDbDumpBeginPid || ent.pid == kDbDumpEndPid)) {
      // A dump's markers: a begin inside a dump means the first was cut.
      if (ent.pid == kDbDumpBeginPid && inDump_) {
        e->Set(MsgDb::DumpCutShort) << name_;
        Fail(ent.line, e);
        return DBR_FAILED;
      }
      inDump_ = ent.pid == kDbDumpBeginPid;
      continue;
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
    // The record waits for its transaction's end.
    Hold(ent);
  }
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
  if (!ApplyBatch(e)) return DBR_FAILED;
  if (inDump_) {
    // What was read is applied, but the dump is not whole.
    e->Set(MsgDb::DumpCutShort) << name_;
    return DBR_FAILED;
  }
  return DBR_DONE;
}

bool Restorer::ApplyBatch(Error* e) {
  for (int ti = 0; ti < (int)pending_.size(); ti++) {
    if (pending_[ti].empty()) continue;
    if (!ApplyTable(ti, pending_[ti], e)) return false;
    pending_[ti].clear();
  }
  count_ = 0;
  // Nothing held any more: the arena starts over.
  if (chunk_.empty() && open_.empty() && ready_.empty()) arena_.Reset();
  return true;
}

// An entry of the sort: the 16 bytes of the record's sort key that follow
// the prefix every record of the batch shares, big-endian in two words, so
// that most comparisons are two integer compares.
struct SortEnt {
  uint64_t a, b;
  uint32_t idx;
};

uint64_t Word8(const unsigned char* p, size_t len, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; i++) v = (v << 8) | (at + i < len ? p[at + i] : 0);
  return v;
}

bool Restorer::ApplyTable(int ti, std::vector<Pending>& list, Error* e) {
  DbTable* t = env_->Table(ti);
  const DbTableSchema& ts = t->Schema();
  size_t n = list.size();
  bool bySortKey = true;
  for (const Pending& p : list)
    if (p.slen == ~0u) {
      bySortKey = false;
      break;
    }
  // Key order of two held records: <0, 0 or >0.
  auto cmpKeys = [&](const Pending& x, const Pending& y) {
    if (bySortKey) {
      size_t m = x.slen < y.slen ? x.slen : y.slen;
      int c = memcmp(x.Sort(), y.Sort(), m);
      return c ? c : (x.slen < y.slen ? -1 : x.slen > y.slen);
    }
    return DbCodec::CompareKeys(ts, x.p, (int)x.klen, y.p, (int)y.klen);
  };
  // The order to apply in: one pass finds whether the batch is already in
  // key order (a checkpoint is); otherwise sort by key, then line.
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = (uint32_t)i;
  bool sorted = true;
  for (size_t i = 0; i + 1 < n && sorted; i++) {
    int c = cmpKeys(list[i], list[i + 1]);
    if (c > 0 || (c == 0 && list[i].line > list[i + 1].line)) sorted = false;
  }
  if (!sorted && bySortKey) {
    // Skip the prefix all sort keys share, then compare two words first.
    size_t lcp = list[0].slen;
    for (size_t i = 1; i < n && lcp; i++) {
      size_t m = std::min<size_t>(lcp, list[i].slen);
      const unsigned char* a = list[0].Sort();
      const unsigned char* b = list[i].Sort();
      size_t k = 0;
      while (k < m && a[k] == b[k]) k++;
      lcp = k;
    }
    std::vector<SortEnt> ents(n);
    for (size_t i = 0; i < n; i++) {
      const Pending& p = list[i];
      ents[i] = SortEnt{Word8(p.Sort(), p.slen, lcp), Word8(p.Sort(), p.slen, lcp + 8), (uint32_t)i};
    }
    size_t skip = lcp + 16;
    std::sort(ents.begin(), ents.end(), [&](const SortEnt& x, const SortEnt& y) {
      if (x.a != y.a) return x.a < y.a;
      if (x.b != y.b) return x.b < y.b;
      const Pending& px = list[x.idx];
      const Pending& py = list[y.idx];
      if (px.slen > skip || py.slen > skip) {
        size_t lx = px.slen > skip ? px.slen - skip : 0, ly = py.slen > skip ? py.slen - skip : 0;
        int c = memcmp(px.Sort() + std::min(skip, (size_t)px.slen),
                       py.Sort() + std::min(skip, (size_t)py.slen), std::min(lx, ly));
        if (c) return c < 0;
        if (lx != ly) return lx < ly;
      } else if (px.slen != py.slen) {
        return px.slen < py.slen;
      }
      return px.line < py.line;
    });
    for (size_t i = 0; i < n; i++) order[i] = ents[i].idx;
  } else if (!sorted) {
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      int c = cmpKeys(list[x], list[y]);
      return c ? c < 0 : list[x].line < list[y].line;
    });
  }
  // Replayed changes are journalled again when the database has a
  // journal: they need the record itself.
  bool journalled = env_->Journal() && !ts.noJournal;
  DbRecord rec(&ts.Current());
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j + 1 < n && cmpKeys(list[order[j]], list[order[j + 1]]) == 0) j++;
    const Pending& last = list[order[j]];
    // Of several records with one key only the last is applied.
    bool droppedPut = false;
    for (size_t k = i; k < j; k++)
      if (list[order[k]].op == JOP_PUT || list[order[k]].op == JOP_REPLACE) droppedPut = true;
    Error ae;
    bool decoded = false;
    if (last.op == JOP_DELETE || journalled) {
      rec.Clear();
      decoded = DbCodec::DecodeKey(ts, last.Key(), &rec) &&
                DbCodec::DecodeData(ts, last.Data(), &rec) == DbCodec::DECODE_OK;
      if (!decoded) ae.Set(MsgDb::BadRecord) << t->Name();
    }
    if (ae.Test()) {
    } else if (last.op == JOP_DELETE) {
      int nd = t->Delete(rec, &ae);
      if (!ae.Test() && nd == 0 && !opt_.force && !droppedPut) ae.Set(MsgDb::ReplayFailed);
    } else {
      t->PutEncoded(last.Key(), last.Data(), decoded ? &rec : nullptr, &ae);
    }
    if (ae.Test()) {
      e->Merge(ae);
      Fail(last.line, e);
      return false;
    }
    i = j + 1;
  }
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
                                const DbRestoreOptions& opt, Error* e, DbRestoreTail* tail) {
  Restorer r(env, name, opt);
  DbRestoreResult rc = r.Run(src, e);
  if (tail) {
    tail->unfinished = r.Unfinished();
    tail->cutLine = r.CutLine();
    tail->endMarked = r.EndMarked();
  }
  return rc;
}

int DbRestoreFiles(DbEnv* env, int argc, char** argv, const DbRestoreOptions& opt, Error* e) {
  int partial = 0;
  // Replaying the journal this restore appends to would read its own
  // output and never end.
  if (DbJournal* j = env->Journal()) {
    for (int i = 0; i < argc; i++) {
      if (j->Path() != "-" && FileIO::SameFile(argv[i], j->Path().Text())) {
        e->Set(MsgDb::RestoreFromLiveJournal) << argv[i];
        return partial;
      }
    }
  }
  for (int i = 0; i < argc; i++) {
    StrRef name(argv[i]);
    Error msg;
    msg.Set(MsgDb::Recovering) << name;
    if (!DbPrintInfo(msg, e)) return partial;
    bool gz = name.Length() > 3 && name.View().substr(name.Length() - 3) == ".gz";
    std::unique_ptr<FileSys> f(CreateFile(gz ? LFT_GZIP : LFT_BINARY));
    f->Set(name);
    f->Open(FOM_READ, e);
    if (e->Test()) return partial;
    FileSource src(f.get());
    Error re;
    DbRestoreTail tail;
    DbRestoreResult rc = DbRestoreSource(env, &src, name, opt, &re, &tail);
    Error ce;
    f->Close(&ce);
    // Only the last file can be a live journal a writer died appending
    // to; any other (a checkpoint, a rotated journal) ends on a complete
    // transaction, or it was cut short.
    if (rc == DBR_DONE && i + 1 < argc && (tail.unfinished || tail.cutLine)) {
      e->Set(MsgDb::EndsInsideTransaction) << name;
      return partial;
    }
    if (tail.unfinished || tail.cutLine || rc == DBR_SKIPPED) partial++;
    if (rc == DBR_DONE && name == "-" && !tail.endMarked) {
      // Nothing in the input shows where it should end.
      Error w;
      w.Set(MsgDb::NoEndMarker) << name;
      LogSink::Global()->Log(w);
    }
    if (tail.unfinished) {
      Error w;
      w.Set(MsgDb::Unfinished) << name << tail.unfinished;
      LogSink::Global()->Log(w);
    }
    if (tail.cutLine) {
      Error w;
      w.Set(MsgDb::CutShort) << name << tail.cutLine;
      LogSink::Global()->Log(w);
    }
    if (rc == DBR_SKIPPED) {
      LogSink::Global()->Log(re);
      continue;
    }
    if (rc == DBR_FAILED) {
      e->Merge(re);
      return partial;
    }
  }
  return partial;
}
