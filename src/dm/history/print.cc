// print: the contents of the selected revision of each file (-a: every
// revision of the range), each after a header line naming it (-q: none).
// With -o the contents go into one local file instead, written by the
// client like any workspace file (under its root only).
//
// Revisions are chosen under read locks; the archives are read after the
// locks are released.
#include "dm/files/dmarchive.h"
#include "dm/history/histcommon.h"
#include "dm/history/history.h"
#include "dm/history/msghistory.h"
#include "lbr/filetype.h"
#include "lbr/msglbr.h"
#include "rpc/rpc.h"

namespace {

struct Printed {
  DbRecord rev;
  StrBuf author;
};

}  // namespace

void DmCmdPrint(DmCommand* cmd, Error* e) {
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_RANGE, e)) return;
  const FlagSet& flags = cmd->Flags();
  bool all = flags.Has('a');
  bool quiet = flags.Has('q');
  const StrPtr* outFile = flags.Get('o');
  bool tagged = DmWantsTags(cmd);
  Rpc* rpc = cmd->GetRpc();
  DmArchives arch;
  arch.Load(h.env, e);
  if (e->Test()) return;
  arch.SetRemote(&h.remote);

  std::vector<Printed> list;
  if (!h.ScanArgs(cmd, true,
                  [&](DmFileRevs& fr, DbTable* change) {
                    // Oldest first with -a, as a history reads.
                    int added = 0;
                    for (auto it = fr.revs.rbegin(); it != fr.revs.rend(); ++it) {
                      int n = (int)it->Int(RErev);
                      if (n > fr.hi || n < fr.lo || (!all && n != fr.hi)) continue;
                      // Each revision to print is a result row under
                      // MaxResults, counted before any content is sent.
                      cmd->Caller().Check(DKA_RETURNED, (long long)list.size() + 1, e);
                      if (e->Test()) return -1;
                      Printed p;
                      p.rev = *it;
                      if (it->Int(REtype) & 0x30)
                        p.author = DmRevAuthor(change, &h.remote, *it, e);
                      list.push_back(std::move(p));
                      added++;
                    }
                    return e->Test() ? -1 : added;
                  },
                  e))
    return;

  if (outFile && !list.empty()) {
    rpc->SetVar("path", *outFile);
    rpc->SetVar("perms", "rw");
    rpc->SetVar("handle", "print");
    rpc->InvokeDuplexRev("client-OpenFile");
  }
  bool failed = false;
  for (const Printed& p : list) {
    unsigned type = (unsigned)p.rev.Int(REtype);
    unsigned kind = type & FT_KIND_MASK;
    bool binary = kind == FT_KIND_BINARY || kind == FT_KIND_RESOURCE || kind == FT_KIND_APPLE;
    if (!quiet && !outFile) {
      if (tagged) {
        DmRevTags(p.rev, rpc);
        StrBuf sz;
        sz << p.rev.Int(REsize);
        rpc->SetVar("fileSize", sz);
        rpc->InvokeDuplexRev("client-FstatInfo");
      } else {
        Error msg;
        DmRevLine(MsgHistory::PrintHeader, p.rev, &msg);
        cmd->Send(&msg);
      }
    }
    if (DmActionIsDeleted((int)p.rev.Int(REaction))) continue;
    Error ae;
    std::unique_ptr<Lbr> lbr = arch.ForReading(p.rev, p.author, &ae);
    if (lbr) lbr->Open(false, &ae);
    char buf[4096];
    int n;
    while (!ae.Test() && !rpc->Dropped() && (n = lbr->Read(buf, sizeof buf, &ae)) > 0) {
      rpc->SetVar("data", StrRef(buf, n));
      if (outFile) {
        rpc->InvokeDuplexRev("client-WriteFile");
      } else {
        rpc->InvokeDuplexRev(binary ? "client-OutputBinary" : "client-OutputText");
      }
    }
    if (lbr) {
      Error ce;
      lbr->Close(&ce);
    }
    if (ae.Test()) {
      ae.Set(MsgLbr::CheckoutFailed) << (lbr ? lbr->LbrFile() : p.rev.Str(REdfile));
      cmd->Send(&ae);
      failed = true;
      continue;
    }
    cmd->Audit(7, p.rev.Str(REdfile), (int)p.rev.Int(RErev));
  }
  if (outFile && !list.empty()) {
    rpc->SetVar("handle", "print");
    if (!failed) rpc->SetVar("commit", "");
    rpc->InvokeDuplexRev("client-CloseFile");
  }
  (void)failed;  // each failure was reported with its file
}
