// diff2 [-d flags -q -t -u] file1[rev] file2[rev]: two depot revisions
// compared on the server ("==== //depot/a#1 (text) - //depot/b#2 (text)
// ==== content" or "... ==== identical", then the differences).  -q only
// reports whether they differ; binary files are compared only with -t.
// Each argument names one file (the first its map selects).
#include "diff/diff.h"
#include "diff/difffile.h"
#include "diff/diffflags.h"
#include "dm/history/changecmds.h"
#include "dm/history/changetext.h"
#include "dm/history/histcommon.h"
#include "dm/files/msgopen.h"
#include "lbr/filetype.h"

void DmCmdDiff2(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_SINGLE, e)) return;
  if (h.args.size() != 2) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  bool quiet = f.Has('q'), binaryToo = f.Has('t');
  StrBuf flagText;
  if (const StrPtr* d = f.Get('d')) flagText = *d;
  if (f.Has('u')) flagText.Append("u");
  DiffFlags flags = ParseDiffFlags(flagText);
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
  DbRecord side[2];
  bool found[2] = {false, false};
  for (size_t i = 0; i < 2; i++) {
    DmArgMap am;
    if (!h.Narrow(cmd, i, false, &am, e)) return;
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
  StrBuf a, b;
  DmRevContent(archives, side[0], &a, e);
  DmRevContent(archives, side[1], &b, e);
  if (e->Test()) return;
  bool same = a == b;
  StrBuf text("==== ");
  for (int i = 0; i < 2; i++) {
    if (i) text << " - ";
    text << side[i].Str(REdfile) << "#" << side[i].Int(RErev) << " ("
         << DmTypeText((unsigned)side[i].Int(REtype)) << ")";
  }
  text << " ==== " << (same ? "identical" : "content") << "\n";
  bool text0 = (side[0].Int(REtype) & FT_KIND_MASK) != FT_KIND_BINARY;
  bool text1 = (side[1].Int(REtype) & FT_KIND_MASK) != FT_KIND_BINARY;
  if (!same && !quiet && (binaryToo || (text0 && text1))) {
    Diff diff;
    StrBuf out;
    DiffBufferOutput sink(&out);
    diff.SetOutput(&sink);
    diff.DiffTexts(a, b, flags);
    diff.Print(flags, e);
    diff.Close(e);
    if (e->Test()) return;
    text << out;
  }
  DmSendText(cmd, text);
}
