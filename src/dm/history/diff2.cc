// diff2 [-d flags -q -t -u] file1[rev] file2[rev]: two depot revisions
// compared on the server ("==== //depot/a#1 (text) - //depot/b#2 (text)
// ==== content" or "... ==== identical", then the differences).  -q only
// reports whether they differ; binary files are compared only with -t.
// Each argument names one file (the first its map selects); another
// count than two is "Illegal command usage.".  With wildcards the two
// arguments pair their files as a one-line branch view would, each pair
// compared in turn (a file without partner against "<none>").
//
// diff2 -b branch [files...]: the head revision of every source file of
// the branch view against the file it maps to, in target order; a side
// with no live file is "<none>" ("==== //depot/a/x#2 (text) - <none> ===="),
// file arguments (depot or workspace syntax) limit the targets.  Only
// files the caller may read take part.
#include "diff/diff.h"
#include "diff/difffile.h"
#include "diff/diffflags.h"
#include "dm/history/changecmds.h"
#include "dm/history/changetext.h"
#include "dm/history/histcommon.h"
#include "dm/files/msgfiles.h"
#include "lbr/filetype.h"
#include "rpc/rpc.h"
#include "dm/dmrow.h"
#include "dm/files/dmopened.h"
#include "dm/files/dmworkmap.h"
#include "dm/msgdm.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

struct Diff2Options {
  bool quiet = false, binaryToo = false;
  bool patchHeader = false;  // -u: "---" and "+++" lines before the hunks
  DiffFlags flags;
};

void ComparePairText(DmArchives& archives, const DbRecord* a, const DbRecord* b,
                     const Diff2Options& o, StrBuf* text, StrBuf* body, Error* e);

// Sends one pair's comparison; either side may be missing.  With tagged
// output the header is a record (depotFile, rev, type, then depotFile2,
// rev2, type2 for the second side, and status: identical, content,
// left only or right only) and the differences follow as text.
void ComparePair(DmCommand* cmd, DmArchives& archives, const DbRecord* a, const DbRecord* b,
                 const Diff2Options& o, Error* e) {
  StrBuf header, body;
  ComparePairText(archives, a, b, o, &header, &body, e);
  if (e->Test()) return;
  if (!DmWantsTags(cmd)) {
    header << body;
    DmSendText(cmd, header);
    return;
  }
  Rpc* rpc = cmd->GetRpc();
  const DbRecord* side[2] = {a, b};
  for (int i = 0; i < 2; i++) {
    if (!side[i]) continue;
    const char* sfx = i ? "2" : "";
    rpc->SetVar(StrBuf("depotFile") << sfx, side[i]->Str(REdfile));
    StrBuf rev;
    rev << side[i]->Int(RErev);
    rpc->SetVar(StrBuf("rev") << sfx, rev);
    rpc->SetVar(StrBuf("type") << sfx, DmTypeText((unsigned)side[i]->Int(REtype)));
  }
  const char* status = !a ? "right only" : !b ? "left only"
                       : strstr(header.Text(), " ==== identical") ? "identical" : "content";
  rpc->SetVar("status", status);
  rpc->Invoke("client-FstatInfo");
  if (body.Length()) DmSendText(cmd, body);
}

// The header line and the differences of one pair.
void ComparePairText(DmArchives& archives, const DbRecord* a, const DbRecord* b,
                     const Diff2Options& o, StrBuf* text, StrBuf* body, Error* e) {
  const DbRecord* side[2] = {a, b};
  StrBuf content[2];
  for (int i = 0; i < 2; i++)
    if (side[i]) DmRevContent(archives, *side[i], &content[i], e);
  if (e->Test()) return;
  bool same = a && b && content[0] == content[1];
  *text << "==== ";
  for (int i = 0; i < 2; i++) {
    if (i) *text << " - ";
    if (!side[i]) {
      *text << "<none>";
      continue;
    }
    *text << side[i]->Str(REdfile) << "#" << side[i]->Int(RErev) << " ("
          << DmTypeText((unsigned)side[i]->Int(REtype)) << ")";
  }
  if (!a || !b) {
    *text << " ====\n";
    return;
  }
  *text << " ==== " << (same ? "identical" : "content") << "\n";
  bool text0 = (a->Int(REtype) & FT_KIND_MASK) != FT_KIND_BINARY;
  bool text1 = (b->Int(REtype) & FT_KIND_MASK) != FT_KIND_BINARY;
  if (!same && !o.quiet && (o.binaryToo || (text0 && text1))) {
    Diff diff;
    StrBuf out;
    DiffBufferOutput sink(&out);
    diff.SetOutput(&sink);
    diff.DiffTexts(content[0], content[1], o.flags);
    diff.Print(o.flags, e);
    diff.Close(e);
    if (e->Test()) return;
    if (o.patchHeader && out.Length())
      *body << "--- " << a->Str(REdfile) << "#" << a->Int(RErev) << "\n+++ " << b->Str(REdfile)
            << "#" << b->Int(RErev) << "\n";
    *body << out;
  }
}

// diff2 -b: the branch view's sources against their targets.
// Files paired by the name of the second side, each side's head revision
// (absent: "<none>").
struct Pair {
  std::unique_ptr<DbRecord> source, target;
};
using Pairs = std::map<std::string, Pair>;

void ComparePairs(DmCommand* cmd, DmArchives& archives, const Pairs& pairs, const Diff2Options& o,
                  Error* e) {
  for (auto& [name, p] : pairs) {
    ComparePair(cmd, archives, p.source.get(), p.target.get(), o, e);
    if (e->Test()) return;
  }
}

void DiffBranch(DmCommand* cmd, const StrPtr& branch, const Diff2Options& o, Error* e) {
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  const FlagSet& f = cmd->Flags();
  DmWorkMap wm;
  wm.Load(env, cmd->Caller(), "read", e);
  if (e->Test()) return;
  std::vector<DmArgMap> limits;
  if (!DmNarrowArgs(cmd, wm, &limits, e)) return;
  DmArchives archives;
  archives.Load(env, e);
  if (e->Test()) return;
  DbLockSet ls(env);
  DbTable* domain = ls.Request("db.domain", DB_READ, e);
  DbTable* view = ls.Request("db.view", DB_READ, e);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DbRecord d(&domain->Desc());
  d.SetStr(DOname, branch);
  if (domain->Get(&d, e) != 1 || d.Int(DOtype) != 'b') {
    if (!e->Test()) e->Set(MsgDm::NoSuchDomain) << "Branch" << branch;
    return;
  }
  MapTable map;
  DbRecord start(&view->Desc());
  DmLowest(view, &start);
  start.SetStr(VIname, branch);
  DmScan(view, &start,
         [&](DmRow& row) {
           if (row.Str(VIname) != branch) return false;
           map.Insert(row.Str(VIdfile), row.Str(VIvfile), (MapFlag)(row.Int(VImapflag) & 3));
           return true;
         },
         e);
  if (e->Test()) return;
  // Pairs by target file: the source and target head revisions.
  Pairs pairs;
  auto wanted = [&](const StrPtr& target) {
    if (limits.empty()) return true;
    for (const DmArgMap& am : limits)
      if (am.limit.Check(0, target)) return true;
    return false;
  };
  StrBuf last;
  bool first = true;
  DmScan(rev, nullptr,
         [&](DmRow& row) {
           const StrPtr& file = row.Str(REdfile);
           if (!first && file == last) return true;  // only the head (first) row
           first = false;
           last = file;
           if (DmActionIsDeleted((int)row.Int(REaction)) || !wm.Permitted(file)) return true;
           StrBuf target;
           if (map.Translate(0, file, &target) && wm.Permitted(target) && wanted(target))
             pairs[std::string(target.Text(), target.Length())].source =
                 std::make_unique<DbRecord>(row.r);
           StrBuf source;
           if (map.Translate(1, file, &source) && wanted(file))
             pairs[std::string(file.Text(), file.Length())].target =
                 std::make_unique<DbRecord>(row.r);
           return true;
         },
         e);
  if (e->Test()) return;
  if (pairs.empty()) {
    Error warn;
    warn.Set(MsgFiles::NoSuchFiles) << (DmArgCount(f) ? StrBuf(f.Arg(0)) : StrBuf(""));
    cmd->Send(&warn);
    return;
  }
  ComparePairs(cmd, archives, pairs, o, e);
}

// diff2 with wildcards: the two arguments pair their files as a one-line
// branch view would (the first's match names the second's file), in the
// order of the second's names; a file with no partner is "<none>" on its
// side.  Arguments in different syntax (depot and workspace), or a map
// that is not one line, pair nothing and give the usage error.
void ComparePatterns(DmCommand* cmd, DmArchives& archives, DbTable* rev, const DmRevTables& t,
                     const std::vector<DmFileArg>& args, const DmArgMap maps[2],
                     const Diff2Options& o, Error* e) {
  if (maps[0].clientSide != maps[1].clientSide || maps[0].arg.Count() != 1 ||
      maps[1].arg.Count() != 1) {
    e->Set(MsgDm::IllegalUsage);
    return;
  }
  MapTable pairing;
  pairing.Insert(maps[0].arg.Get(0)->Left().Text(), maps[1].arg.Get(0)->Left().Text());
  bool client = maps[0].clientSide;
  Pairs pairs;
  for (int i = 0; i < 2; i++) {
    bool any = false;
    DmScanFiles(rev, maps[i], args[i], t,
                [&](DmFileRevs& fr) {
                  const DbRecord* r = fr.hi > 0 ? fr.Rev(fr.hi) : nullptr;
                  if (!r || DmActionIsDeleted((int)r->Int(REaction))) return true;
                  any = true;
                  StrBuf name(client ? fr.cfile : fr.dfile);
                  if (i == 0) {
                    StrBuf other;
                    if (!pairing.Translate(0, name, &other)) return true;
                    name = other;
                  }
                  Pair& p = pairs[std::string(name.Text(), name.Length())];
                  (i ? p.target : p.source) = std::make_unique<DbRecord>(*r);
                  // Each pair is a result row under MaxResults.
                  cmd->Caller().Check(DKA_RETURNED, (long long)pairs.size(), e);
                  return !e->Test();
                },
                e);
    if (e->Test()) return;
    if (!any) {
      DmNothingMatched(cmd, args[i]);
      return;
    }
  }
  ComparePairs(cmd, archives, pairs, o, e);
}

}  // namespace

void DmCmdDiff2(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  Diff2Options o;
  o.quiet = f.Has('q');
  o.binaryToo = f.Has('t');
  StrBuf flagText;
  if (const StrPtr* d = f.Get('d')) flagText = *d;
  if (f.Has('u')) flagText.Append("u");
  o.patchHeader = f.Has('u');
  o.flags = ParseDiffFlags(flagText);
  if (const StrPtr* b = f.Get('b')) {
    DiffBranch(cmd, *b, o, e);
    return;
  }
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_SINGLE, e)) return;
  if (h.args.size() != 2) {
    e->Set(MsgDm::IllegalUsage);
    return;
  }
  DmArchives archives;
  archives.Load(h.env, e);
  if (e->Test()) return;
  DbLockSet ls(h.env);
  DmRevTables t;
  t.have = ls.Request("db.have", DB_READ, e);
  t.label = ls.Request("db.label", DB_READ, e);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  t.client = h.wm.Client().name;
  t.clientView = &h.wm.Client().view;
  DmArgMap maps[2];
  for (size_t i = 0; i < 2; i++)
    if (!h.Narrow(cmd, i, false, &maps[i], e)) return;
  auto wild = [](const DmArgMap& m) {
    for (int i = 0; i < m.arg.Count(); i++)
      if (m.arg.Get(i)->Left().HasWild()) return true;
    return false;
  };
  if (wild(maps[0]) || wild(maps[1])) {
    ComparePatterns(cmd, archives, rev, t, h.args, maps, o, e);
    return;
  }
  DbRecord side[2];
  bool found[2] = {false, false};
  for (size_t i = 0; i < 2; i++) {
    const DmArgMap& am = maps[i];
    DmScanFiles(rev, am, h.args[i], t,
                [&](DmFileRevs& fr) {
                  if (const DbRecord* r = fr.hi > 0 ? fr.Rev(fr.hi) : nullptr) {
                    side[i] = *r;
                    found[i] = !DmActionIsDeleted((int)r->Int(REaction));
                  }
                  return false;
                },
                e);
    if (e->Test()) return;
    if (!found[i]) {
      DmNothingMatched(cmd, h.args[i]);
      return;
    }
  }
  ComparePair(cmd, archives, &side[0], &side[1], o, e);
}
