// annotate: each line of the selected revision (default head) with the
// revision that last changed it, found by diffing each revision with the
// one before, oldest first.  -c names changes instead of revisions; -a
// shows every line any revision had, each with the first and last
// revision holding it ("lower-upper: text"); -q leaves out the header.  A
// deleted revision ends the lines before it; a file added again starts
// afresh.  Binary revisions have no lines: only their header is shown.
//
// -i follows integrations: a line that a revision brought in through an
// integration recorded in db.integed (branch, copy, merge, edit or add
// from another file) is credited to the source revision's own annotation
// instead of the revision that integrated it, and so on through the
// source's integrations.  Revisions of different files cannot be told
// apart by number, so with -i lines are named by change.  Sources the
// caller may not read, remote depots' files and binary revisions are not
// followed.  The sources are read under a second read lock, after the
// named files were scanned; every revision read counts under MaxResults.
#include <algorithm>
#include <map>
#include <memory>

#include "diff/diff.h"
#include "dm/dmrow.h"
#include "dm/files/dmarchive.h"
#include "dm/files/dmintegrecord.h"
#include "dm/files/dminteghist.h"
#include "dm/history/histcommon.h"
#include "dm/history/history.h"
#include "dm/history/msghistory.h"
#include "lbr/filetype.h"
#include "lbr/msglbr.h"
#include "rpc/rpc.h"

namespace {

struct Line {
  int lower, upper;  // revisions; upper -1 while the line is alive
  StrBuf text;
  int origin = 0;    // -i: the change a source's annotation credits (0 none)
};

bool ReadAll(const DmArchives& arch, const DbRecord& r, const StrPtr& author, StrBuf* out,
             Error* e) {
  out->Clear();
  std::unique_ptr<Lbr> lbr = arch.ForReading(r, author, e);
  if (!lbr) return false;
  lbr->Open(false, e);
  char buf[4096];
  int n;
  while (!e->Test() && (n = lbr->Read(buf, sizeof buf, e)) > 0) out->Append(buf, n);
  Error ce;
  lbr->Close(&ce);
  if (e->Test()) e->Set(MsgLbr::CheckoutFailed) << lbr->LbrFile();
  return !e->Test();
}

bool IsText(const DbRecord& r) {
  unsigned kind = (unsigned)r.Int(REtype) & FT_KIND_MASK;
  return kind == FT_KIND_TEXT || kind == FT_KIND_UNICODE;
}

// For each line of b, the line of a it was kept from (-1: added).
std::vector<int> KeptFrom(const StrPtr& a, const StrPtr& b, Diff* d) {
  DiffFlags flags;
  d->DiffTexts(a, b, flags);
  std::vector<int> fromA(d->B()->Count(), -1);
  for (const Snake& s : d->Analysis()->Snakes())
    for (int k = 0; k < s.u - s.x; k++) fromA[s.y + k] = s.x + k;
  return fromA;
}

// One more revision over the lines so far.
void Step(std::vector<Line>* all, std::vector<int>* cur, const StrPtr& text, int rev, int prev) {
  StrBuf a;
  for (int i : *cur) a.Append((*all)[i].text);
  Diff d;
  std::vector<int> fromA = KeptFrom(a, text, &d);
  const Sequence* sb = d.B();
  int nb = sb->Count();
  std::vector<bool> keptA(cur->size(), false);
  for (int j = 0; j < nb; j++)
    if (fromA[j] >= 0) keptA[fromA[j]] = true;
  for (size_t i = 0; i < cur->size(); i++)
    if (!keptA[i]) (*all)[(*cur)[i]].upper = prev;
  // Inserted lines go before the next kept line, or at the end.
  int n = (int)all->size();
  std::vector<std::vector<int>> before(n + 1);
  std::vector<Line> added;
  int nextKept = n;
  std::vector<int> anchor(nb, n);
  for (int j = nb - 1; j >= 0; j--) {
    if (fromA[j] >= 0) nextKept = (*cur)[fromA[j]];
    else anchor[j] = nextKept;
  }
  for (int j = 0; j < nb; j++)
    if (fromA[j] < 0) {
      before[anchor[j]].push_back((int)added.size());
      added.push_back({rev, -1, StrBuf(StrRef(sb->Data() + sb->Start(j), sb->End(j) - sb->Start(j)))});
    }
  std::vector<Line> merged;
  std::vector<int> oldToNew(n, -1), addedToNew(added.size(), -1);
  for (int k = 0; k <= n; k++) {
    for (int x : before[k]) {
      addedToNew[x] = (int)merged.size();
      merged.push_back(added[x]);
    }
    if (k < n) {
      oldToNew[k] = (int)merged.size();
      merged.push_back((*all)[k]);
    }
  }
  std::vector<int> next(nb);
  int ai = 0;
  for (int j = 0; j < nb; j++)
    next[j] = fromA[j] >= 0 ? oldToNew[(*cur)[fromA[j]]] : addedToNew[ai++];
  *all = std::move(merged);
  *cur = std::move(next);
}

// A revision's lines as another file's integration sees them: its text
// and the change each line is credited to.
struct Snapshot {
  StrBuf text;
  std::vector<int> labels;
};

struct Source {
  StrBuf file;
  int rev;  // the source revision integrated
};

// One file's history and the replay of its revisions, oldest first.
struct FileHist {
  std::vector<DbRecord> revs;  // lowest first
  std::vector<StrBuf> authors;
  std::map<int, std::vector<Source>> from;  // revision -> what it integrated
  int upTo = 0;     // the last revision needed
  int scanned = 0;  // revisions up to which integrations were looked up
  std::map<int, Snapshot> snaps;  // revisions others integrated (filled on the way)
  // Replay state.
  std::vector<Line> lines;
  std::vector<int> cur;
  std::vector<int> changeOf = std::vector<int>(1, 0);
  size_t next = 0;
  int prev = 0;
  bool busy = false;

  int Label(const Line& l) const { return l.origin ? l.origin : changeOf[l.lower]; }
};

class Replayer {
 public:
  Replayer(const DmArchives& arch, std::map<StrBuf, FileHist, DmNameLess>* files)
      : arch_(arch), files_(*files) {}

  // Replays f's revisions up to `to`, crediting lines brought in by
  // integrations to their sources.
  void Advance(FileHist& f, int to, int depth, Error* e) {
    f.busy = true;
    while (f.next < f.revs.size() && !e->Test()) {
      const DbRecord& r = f.revs[f.next];
      int n = (int)r.Int(RErev);
      if (n > to) break;
      if ((int)f.changeOf.size() <= n) f.changeOf.resize(n + 1, 0);
      f.changeOf[n] = (int)r.Int(REchange);
      if (DmActionIsDeleted((int)r.Int(REaction))) {
        for (int i : f.cur) f.lines[i].upper = f.prev;
        f.cur.clear();
      } else {
        StrBuf text;
        if (!ReadAll(arch_, r, f.authors[f.next], &text, e)) break;
        Step(&f.lines, &f.cur, text, n, f.prev);
        auto it = f.from.find(n);
        if (it != f.from.end() && depth < kMaxDepth)
          for (const Source& s : it->second) {
            const Snapshot* snap = Snap(s.file, s.rev, depth + 1, e);
            if (e->Test()) break;
            if (!snap) continue;
            Diff d;
            std::vector<int> fromSrc = KeptFrom(snap->text, text, &d);
            for (size_t j = 0; j < fromSrc.size() && j < f.cur.size(); j++) {
              Line& l = f.lines[f.cur[j]];
              if (fromSrc[j] >= 0 && (size_t)fromSrc[j] < snap->labels.size() && l.lower == n &&
                  !l.origin)
                l.origin = snap->labels[fromSrc[j]];
            }
          }
      }
      f.prev = n;
      f.next++;
      auto want = f.snaps.find(n);
      if (want != f.snaps.end()) {
        Snapshot& snap = want->second;
        for (int i : f.cur) {
          snap.text.Append(f.lines[i].text);
          snap.labels.push_back(f.Label(f.lines[i]));
        }
      }
    }
    f.busy = false;
  }

 private:
  static constexpr int kMaxDepth = 64;

  // The source revision's lines, or null when it is not followed.
  const Snapshot* Snap(const StrPtr& file, int rev, int depth, Error* e) {
    auto it = files_.find(StrBuf(file));
    if (it == files_.end()) return nullptr;
    FileHist& f = it->second;
    auto s = f.snaps.find(rev);
    if (s == f.snaps.end()) return nullptr;
    for (const DbRecord& r : f.revs)
      if (r.Int(RErev) == rev && !IsText(r)) return nullptr;
    if (f.prev < rev && !f.busy) Advance(f, rev, depth, e);
    return f.prev >= rev ? &s->second : nullptr;
  }

  const DmArchives& arch_;
  std::map<StrBuf, FileHist, DmNameLess>& files_;
};

bool CarriesContent(int how) {
  return how == DM_HOW_MERGE_FROM || how == DM_HOW_COPY_FROM || how == DM_HOW_BRANCH_FROM ||
         how == DM_HOW_EDIT_FROM || how == DM_HOW_ADD_FROM;
}

// Every file reached from the named one through integrations that carried
// content into it, each with its revisions up to the last one taken.
void FindSources(DmCommand* cmd, DmHistArgs& h, const StrPtr& named,
                 std::map<StrBuf, FileHist, DmNameLess>* files, long long* results, Error* e) {
  DbLockSet ls(h.env);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  DbTable* change = ls.Request("db.change", DB_READ, e);
  DbTable* integed = ls.Request("db.integed", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DmIntegHistory hist(integed);
  std::vector<StrBuf> work{StrBuf(named)};
  while (!work.empty() && !e->Test()) {
    StrBuf name = work.back();
    work.pop_back();
    // A copy: RowsOf may grow its cache.
    std::vector<DmIntegRow> rows = hist.RowsOf(name, e);
    FileHist* f = &(*files)[name];
    for (const DmIntegRow& row : rows) {
      if (!CarriesContent(row.how) || row.et <= f->scanned || row.et > f->upTo || row.ef <= 0 ||
          !h.wm.Permitted(row.other) || h.remote.DepotOf(row.other))
        continue;
      f->from[row.et].push_back({row.other, row.ef});
      auto it = files->find(row.other);
      if (it == files->end()) {
        FileHist src;
        DmScanPrefix(rev, row.other,
                     [&](DbRecord& r) {
                       if (r.Str(REdfile).Compare(row.other) != 0) return false;
                       src.revs.push_back(r);
                       return true;
                     },
                     e);
        if (e->Test()) return;
        std::sort(src.revs.begin(), src.revs.end(), [](const DbRecord& a, const DbRecord& b) {
          return a.Int(RErev) < b.Int(RErev);
        });
        it = files->emplace(row.other, std::move(src)).first;
      }
      FileHist& src = it->second;
      src.snaps[row.ef];
      if (row.ef > src.upTo) {
        src.upTo = row.ef;
        work.push_back(row.other);
      }
    }
    f->scanned = f->upTo;
  }
  // A source's revisions up to the last one taken are read: each is a
  // result under MaxResults, counted before any archive is read.
  for (auto& [name, f] : *files) {
    if (name == named) continue;
    size_t keep = 0;
    while (keep < f.revs.size() && f.revs[keep].Int(RErev) <= f.upTo) keep++;
    f.revs.resize(keep);
    for (const DbRecord& r : f.revs) {
      cmd->Caller().Check(DKA_RETURNED, ++*results, e);
      if (e->Test()) return;
      f.authors.push_back((r.Int(REtype) & 0x30) ? DmChangeUser(change, (int)r.Int(REchange), e)
                                                 : StrBuf());
    }
  }
}

}  // namespace

void DmCmdAnnotate(DmCommand* cmd, Error* e) {
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_SINGLE, e)) return;
  const FlagSet& flags = cmd->Flags();
  bool all = flags.Has('a');
  bool follow = flags.Has('i');
  bool changes = flags.Has('c') || follow;
  bool quiet = flags.Has('q');
  bool tagged = DmWantsTags(cmd);
  Rpc* rpc = cmd->GetRpc();
  DmArchives arch;
  arch.Load(h.env, e);
  if (e->Test()) return;

  std::vector<std::pair<StrBuf, FileHist>> todo;
  long long results = 0;
  if (!h.ScanArgs(cmd, true,
                  [&](DmFileRevs& fr, DbTable* change) {
                    if (fr.hi <= 0) return 0;
                    FileHist d;
                    for (auto it = fr.revs.rbegin(); it != fr.revs.rend(); ++it) {
                      if (it->Int(RErev) > fr.hi) break;
                      // Each revision to be read is a result row under
                      // MaxResults, counted before any archive is read.
                      cmd->Caller().Check(DKA_RETURNED, ++results, e);
                      if (e->Test()) return -1;
                      d.revs.push_back(*it);
                      d.authors.push_back((it->Int(REtype) & 0x30)
                                              ? DmChangeUser(change, (int)it->Int(REchange), e)
                                              : StrBuf());
                    }
                    d.upTo = (int)d.revs.back().Int(RErev);
                    todo.emplace_back(fr.dfile, std::move(d));
                    return e->Test() ? -1 : 1;
                  },
                  e))
    return;

  for (auto& [name, named] : todo) {
    const DbRecord& sel = named.revs.back();
    if (!quiet) {
      if (tagged) {
        DmRevTags(sel, rpc);
        rpc->InvokeDuplexRev("client-FstatInfo");
      } else {
        Error msg;
        DmRevLine(MsgHistory::PrintHeader, sel, &msg);
        cmd->Send(&msg);
      }
    }
    if (DmActionIsDeleted((int)sel.Int(REaction)) || !IsText(sel)) continue;
    std::map<StrBuf, FileHist, DmNameLess> files;
    FileHist& d = files.emplace(name, std::move(named)).first->second;
    if (follow) {
      FindSources(cmd, h, name, &files, &results, e);
      if (e->Test()) return;
    }
    Error ae;
    Replayer(arch, &files).Advance(d, d.upTo, 0, &ae);
    if (ae.Test()) {
      cmd->Send(&ae);
      continue;
    }
    auto label = [&](int rv) { return changes ? d.changeOf[rv] : rv; };
    auto emit = [&](const Line& l) {
      StrBuf revs, text(l.text);
      int upper = l.upper < 0 ? d.prev : l.upper;
      int lower = l.origin ? l.origin : label(l.lower);
      revs << lower;
      if (all) revs << "-" << label(upper);
      if (text.Length() && text[text.Length() - 1] == '\n') text.SetLength(text.Length() - 1);
      if (tagged) {
        StrBuf lo, up;
        lo << lower;
        up << label(upper);
        rpc->SetVar("lower", lo);
        rpc->SetVar("upper", up);
        rpc->SetVar("data", l.text);
        rpc->InvokeDuplexRev("client-FstatInfo");
      } else {
        Error msg;
        msg.Set(MsgHistory::AnnotateLine) << revs << text;
        cmd->Send(&msg);
      }
    };
    if (all) {
      for (const Line& l : d.lines) emit(l);
    } else {
      for (int i : d.cur) emit(d.lines[i]);
    }
  }
}
