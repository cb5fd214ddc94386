// verify: recomputes the digest of every revision's archive content (all
// revisions of the range; -m at most that many) and compares it with the
// digest db.rev holds.  A different digest is BAD!, an archive that cannot
// be read MISSING!; both are errors.  -q reports only those.  -u stores the
// digest (and size) of revisions that have none yet.  Deleted and purged
// revisions have no content and are passed over.
#include <cstring>

#include "dm/dmindexes.h"
#include "dm/dmsendrow.h"
#include "dm/files/dmarchive.h"
#include "dm/history/histcommon.h"
#include "dm/history/history.h"
#include "dm/history/msghistory.h"
#include "lbr/lbr.h"
#include "rpc/rpc.h"

namespace {

bool ZeroDigest(const unsigned char* d) {
  for (int i = 0; i < 16; i++)
    if (d[i]) return false;
  return true;
}

std::string Hex(const unsigned char* d) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 16; i++) {
    s += hex[d[i] >> 4];
    s += hex[d[i] & 15];
  }
  return s;
}

}  // namespace

void DmCmdVerify(DmCommand* cmd, Error* e) {
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_RANGE, e)) return;
  const FlagSet& flags = cmd->Flags();
  bool quiet = flags.Has('q');
  bool update = flags.Has('u');
  int max = flags.Get('m') ? flags.Get('m')->Atoi() : 0;
  DmArchives arch;
  arch.Load(h.env, e);
  if (e->Test()) return;

  std::vector<DbRecord> list;
  if (!h.ScanArgs(cmd, false,
                  [&](DmFileRevs& fr, DbTable*) {
                    int added = 0;
                    for (const DbRecord& r : fr.revs) {
                      int n = (int)r.Int(RErev);
                      if (n > fr.hi || n < fr.lo) continue;
                      if (max > 0 && (int)list.size() >= max) return added ? added : -1;
                      list.push_back(r);
                      added++;
                    }
                    return added;
                  },
                  e))
    return;

  std::vector<DbRecord> updates;
  bool bad = false;
  for (const DbRecord& r : list) {
    int action = (int)r.Int(REaction);
    // No content to check: a deleted revision, or one whose content was
    // purged (a head-only file's earlier revisions).
    if (DmActionIsDeleted(action) || LbrKindOf(r.Int(REatype)) == LBR_PURGED) continue;
    Error le;
    std::unique_ptr<Lbr> lbr = arch.ForRevision(r, &le);
    unsigned char digest[16];
    long long size = 0;
    memset(digest, 0, sizeof digest);
    if (lbr) {
      LbrDigestRaw(lbr.get(), digest, &le);
      if (!le.Test() && update) size = LbrSize(lbr.get(), &le);
    }
    StrBuf rv, ch;
    rv << r.Int(RErev);
    ch << r.Int(REchange);
    StrBuf type = DmTypeText((unsigned)r.Int(REtype));
    const char* act = DmActionName(action);
    Error msg;
    if (le.Test()) {
      msg.Set(MsgHistory::VerifyMissing) << r.Str(REdfile) << rv << act << ch << type;
      bad = true;
    } else if (ZeroDigest(r.Octets(REdigest))) {
      std::string d = Hex(digest);
      if (update) {
        DbRecord u = r;
        u.SetOctets(REdigest, digest);
        u.SetInt(REsize, size);
        updates.push_back(u);
      }
      if (!quiet) msg.Set(MsgHistory::VerifyOk) << r.Str(REdfile) << rv << act << ch << type
                                               << StrRef(d.c_str());
    } else if (memcmp(digest, r.Octets(REdigest), 16) != 0) {
      std::string want = Hex(r.Octets(REdigest)), got = Hex(digest);
      msg.Set(MsgHistory::VerifyBad) << r.Str(REdfile) << rv << act << ch << type
                                     << StrRef(want.c_str()) << StrRef(got.c_str());
      bad = true;
    } else if (!quiet) {
      std::string d = Hex(digest);
      msg.Set(MsgHistory::VerifyOk) << r.Str(REdfile) << rv << act << ch << type
                                    << StrRef(d.c_str());
    }
    if (msg.IsSet()) DmSendRow(cmd, &msg);
  }
  if (!updates.empty()) {
    DbLockSet ls(h.env);
    DmRevWrite revs;
    revs.Request(&ls, e);
    if (e->Test() || !ls.Acquire(e)) return;
    for (const DbRecord& u : updates) {
      // A head revision's copy in db.revhx / db.revdx gets the digest too
      // (db.revcx holds nothing that changes).
      revs.rev->Put(u, e);
      if (!e->Test()) DmRevIndexHead(revs, u.Str(REdfile), e);
      if (e->Test()) return;
    }
  }
  (void)bad;  // each was reported as an error of its own
}
