// describe [-s] [-d flags] changelists...: the changelist's line, its
// description, the files it affected ("... //depot/f#3 edit") and, unless
// -s, the differences of each text file against its previous revision
// (an added file is compared with nothing, so its whole content shows;
// deleted and binary files show no differences).  A pending changelist
// lists its opened files.  With tagged output each changelist is one
// record: change, user, client, time, desc, status, and per file N
// (from 0) depotFileN, revN, actionN, typeN; the differences are left out.
//
// Protections: a file is named (and its differences shown) only when the
// caller's access map for the command allows it -- read without -s, list
// with -s.  A changelist whose files are all hidden still shows its line
// and description (as changes does), with no files.
#include "diff/diff.h"
#include "diff/difffile.h"
#include "diff/diffflags.h"
#include "dm/dmrow.h"
#include "dm/files/dmchangearg.h"
#include "dm/files/dmfields.h"
#include "dm/files/msgopen.h"
#include "dm/history/changecmds.h"
#include "dm/history/changetext.h"
#include "dm/history/histcommon.h"
#include "dm/msgdm.h"
#include "lbr/filetype.h"
#include "policy/protections.h"
#include "rpc/rpc.h"

namespace {

bool IsText(FileType t) {
  unsigned kind = t & FT_KIND_MASK;
  return kind == FT_KIND_TEXT || kind == FT_KIND_UNICODE;
}

}  // namespace

void DmCmdDescribe(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  bool shortForm = f.Has('s');
  DiffFlags flags = ParseDiffFlags(f.Get('d') ? f.Get('d')->Text() : "");
  DmArchives archives;
  archives.Load(env, e);
  if (e->Test()) return;
  DbLockSet ls(env);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  DbTable* revcx = ls.Request("db.revcx", DB_READ, e);
  DbTable* working = ls.Request("db.working", DB_READ, e);
  DbTable* change = ls.Request("db.change", DB_READ, e);
  DbTable* desc = ls.Request("db.desc", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  const PolicyMaps* maps = cmd->CommandMaps();
  auto allowed = [&](const StrPtr& file) { return !maps || maps->Allows(file); };
  // Each file a changelist lists is a result row under MaxResults, counted
  // over every argument.
  long long results = 0;
  auto count = [&] {
    cmd->Caller().Check(DKA_RETURNED, ++results, e);
    return !e->Test();
  };
  for (int i = 0; i < f.ArgCount(); i++) {
    long long n = 0;
    DmChangeInfo info;
    if (!DmChangeNumber(f.Arg(i), &n) || n <= 0 || !DmLoadChange(change, desc, n, &info, e)) {
      if (e->Test()) return;
      Error m;
      m.Set(MsgOpen::NoSuchChange) << f.Arg(i);
      cmd->Send(&m);
      continue;
    }
    StrBuf text("Change ");
    text << n << " by " << info.user << "@" << info.client << " on "
         << DmChangeDate(info.date, true);
    if (!info.submitted) text << " *pending*";
    text << "\n\n";
    DmIndentDesc(info.desc, &text);
    // The files: submitted revisions through db.revcx, or opened files.
    std::vector<DbRecord> revs;
    struct Listed {
      StrBuf file;
      long long rev;
      int action;
      unsigned type;
    };
    std::vector<Listed> listed;
    if (info.submitted) {
      DbRecord start(&revcx->Desc());
      DmLowest(revcx, &start);
      start.SetInt(RXchange, n);
      std::vector<StrBuf> files;
      DmScan(revcx, &start,
             [&](DmRow& row) {
               if (row.r.Int(RXchange) != n) return false;
               if (allowed(row.r.Str(RXdfile))) files.emplace_back(row.r.Str(RXdfile));
               return true;
             },
             e);
      for (StrBuf& file : files) {
        if (e->Test()) break;
        DmScanPrefix(rev, file, [&](DbRecord& r) {
          if (r.Str(REdfile).Compare(file) != 0) return false;
          if (r.Int(REchange) == n) {
            if (count()) revs.push_back(r);
            return false;
          }
          return true;
        }, e);
      }
      if (e->Test()) return;
      text << "Affected files ...\n\n";
      for (DbRecord& r : revs) {
        text << "... " << r.Str(REdfile) << "#" << r.Int(RErev) << " "
             << DmActionName((int)r.Int(REaction)) << "\n";
        listed.push_back({StrBuf(r.Str(REdfile)), r.Int(RErev), (int)r.Int(REaction),
                          (unsigned)r.Int(REtype)});
      }
    } else {
      text << "Pending files ...\n\n";
      StrBuf prefix("//");
      prefix << info.client << "/";
      DmScanPrefix(working, prefix, [&](DbRecord& w) {
        if (w.Str(WOclient).Compare(info.client) == 0 && w.Int(WOchange) == n &&
            allowed(w.Str(WOdfile))) {
          if (!count()) return false;
          int shown = (w.Int(WOaction) == DM_ACT_ADD || w.Int(WOaction) == DM_ACT_BRANCH) ? (int)w.Int(WOwrev) + 1 : (int)w.Int(WOwrev);
          text << "... " << w.Str(WOdfile) << "#" << shown << " "
               << DmActionName((int)w.Int(WOaction)) << "\n";
          listed.push_back({StrBuf(w.Str(WOdfile)), shown, (int)w.Int(WOaction),
                            (unsigned)w.Int(WOtype)});
        }
        return true;
      }, e);
    }
    if (e->Test()) return;
    if (DmWantsTags(cmd)) {
      Rpc* rpc = cmd->GetRpc();
      StrBuf num, time;
      num << n;
      time << info.date;
      rpc->SetVar("change", num);
      rpc->SetVar("user", info.user);
      rpc->SetVar("client", info.client);
      rpc->SetVar("time", time);
      rpc->SetVar("desc", info.desc);
      rpc->SetVar("status", info.submitted ? "submitted" : "pending");
      for (size_t k = 0; k < listed.size(); k++) {
        StrBuf rv, type(DmTypeText(listed[k].type));
        rv << listed[k].rev;
        rpc->SetVar("depotFile", (int)k, listed[k].file);
        rpc->SetVar("rev", (int)k, rv);
        rpc->SetVar("action", (int)k, StrRef(DmActionName(listed[k].action)));
        rpc->SetVar("type", (int)k, type);
      }
      rpc->InvokeDuplexRev("client-FstatInfo");
      continue;
    }
    text << "\n";
    if (!shortForm && info.submitted) {
      text << "Differences ...\n\n";
      for (DbRecord& r : revs) {
        FileType type = (FileType)r.Int(REtype);
        int action = (int)r.Int(REaction);
        if (DmActionIsDeleted(action)) continue;
        text << "==== " << r.Str(REdfile) << "#" << r.Int(RErev) << " ("
             << DmTypeText((unsigned)type) << ") ====\n\n";
        if (!IsText(type)) continue;
        StrBuf before, after;
        int prev = (int)r.Int(RErev) - 1;
        if (prev > 0) {
          DbRecord p(&rev->Desc());
          p.SetStr(REdfile, r.Str(REdfile));
          p.SetInt(RErev, prev);
          if (rev->Get(&p, e) == 1 && !DmActionIsDeleted((int)p.Int(REaction)))
            DmRevContent(archives, p, &before, e);
        }
        DmRevContent(archives, r, &after, e);
        if (e->Test()) return;
        Diff diff;
        StrBuf out;
        DiffBufferOutput sink(&out);
        diff.SetOutput(&sink);
        diff.DiffTexts(before, after, flags);
        diff.Print(flags, e);
        diff.Close(e);
        if (e->Test()) return;
        text << out << "\n";
      }
    }
    DmSendText(cmd, text);
  }
}
