// annotate: each line of the selected revision (default head) with the
// revision that last changed it, found by diffing each revision with the
// one before, oldest first.  -c names changes instead of revisions; -a
// shows every line any revision had, each with the first and last
// revision holding it ("lower-upper: text"); -q leaves out the header.  A
// deleted revision ends the lines before it; a file added again starts
// afresh.  -i would follow integrations, of which there are none to follow
// (the branch history is not recorded yet), so it changes nothing.
// Binary revisions have no lines: only their header is shown.
#include "diff/diff.h"
#include "dm/files/dmarchive.h"
#include "dm/history/histcommon.h"
#include "dm/history/history.h"
#include "dm/history/msghistory.h"
#include "lbr/msglbr.h"
#include "rpc/rpc.h"

namespace {

struct Line {
  int lower, upper;  // revisions; upper -1 while the line is alive
  StrBuf text;
};

struct FileToDo {
  std::vector<DbRecord> revs;  // lowest first, up to the selected one
  std::vector<StrBuf> authors;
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

// One more revision over the lines so far.
void Step(std::vector<Line>* all, std::vector<int>* cur, const StrPtr& text, int rev, int prev) {
  StrBuf a;
  for (int i : *cur) a.Append((*all)[i].text);
  Diff d;
  DiffFlags flags;
  d.DiffTexts(a, text, flags);
  const Sequence* sb = d.B();
  int nb = sb->Count();
  std::vector<int> fromA(nb, -1);
  std::vector<bool> keptA(cur->size(), false);
  for (const Snake& s : d.Analysis()->Snakes())
    for (int k = 0; k < s.u - s.x; k++) {
      fromA[s.y + k] = s.x + k;
      keptA[s.x + k] = true;
    }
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

}  // namespace

void DmCmdAnnotate(DmCommand* cmd, Error* e) {
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_SINGLE, e)) return;
  const FlagSet& flags = cmd->Flags();
  bool all = flags.Has('a');
  bool changes = flags.Has('c');
  bool quiet = flags.Has('q');
  bool tagged = DmWantsTags(cmd);
  Rpc* rpc = cmd->GetRpc();
  DmArchives arch;
  arch.Load(h.env, e);
  if (e->Test()) return;

  std::vector<FileToDo> todo;
  long long results = 0;
  if (!h.ScanArgs(cmd, true,
                  [&](DmFileRevs& fr, DbTable* change) {
                    if (fr.hi <= 0) return 0;
                    FileToDo d;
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
                    todo.push_back(std::move(d));
                    return e->Test() ? -1 : 1;
                  },
                  e))
    return;

  for (const FileToDo& d : todo) {
    const DbRecord& sel = d.revs.back();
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
    unsigned kind = (unsigned)sel.Int(REtype) & 0xd0000;
    if (DmActionIsDeleted((int)sel.Int(REaction)) || (kind != 0 && kind != 0x80000)) continue;
    std::vector<Line> lines;
    std::vector<int> cur;
    std::vector<int> changeOf(1, 0);
    int prev = 0;
    Error ae;
    for (size_t k = 0; k < d.revs.size() && !ae.Test(); k++) {
      const DbRecord& r = d.revs[k];
      int n = (int)r.Int(RErev);
      if ((int)changeOf.size() <= n) changeOf.resize(n + 1, 0);
      changeOf[n] = (int)r.Int(REchange);
      if (DmActionIsDeleted((int)r.Int(REaction))) {
        for (int i : cur) lines[i].upper = prev;
        cur.clear();
      } else {
        StrBuf text;
        if (!ReadAll(arch, r, d.authors[k], &text, &ae)) break;
        Step(&lines, &cur, text, n, prev);
      }
      prev = n;
    }
    if (ae.Test()) {
      cmd->Send(&ae);
      continue;
    }
    auto label = [&](int rv) { return changes ? changeOf[rv] : rv; };
    auto emit = [&](const Line& l) {
      StrBuf revs, text(l.text);
      int upper = l.upper < 0 ? prev : l.upper;
      revs << label(l.lower);
      if (all) revs << "-" << label(upper);
      if (text.Length() && text[text.Length() - 1] == '\n') text.SetLength(text.Length() - 1);
      if (tagged) {
        StrBuf lo, up;
        lo << label(l.lower);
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
      for (const Line& l : lines) emit(l);
    } else {
      for (int i : cur) emit(lines[i]);
    }
  }
}
