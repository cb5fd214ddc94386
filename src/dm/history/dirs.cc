// dirs: the directories directly below a path ("//depot/*" lists the
// directories of //depot; "//*" lists the depots) that hold at least one
// file whose head revision is not deleted (-D: deleted ones too).  -C only
// directories the view maps; -H only directories holding files the
// workspace has.  With a revision (@change, @label, #rev, a date) a
// directory is listed as of that revision: it must hold a file the
// revision selects (not deleted there, unless -D).  Only files the
// caller's protections let him list make a directory.
#include <cstring>
#include <set>

#include "dm/files/dmrevscan.h"
#include "dm/forms/dmdomain.h"
#include "dm/history/histcommon.h"
#include "dm/history/history.h"
#include "dm/history/msghistory.h"
#include "map/maptable.h"
#include "rpc/rpc.h"

namespace {

// True when the view maps anything at or below dir.
bool ViewReaches(const MapTable& view, const StrPtr& dir) {
  MapTable below, joined;
  StrBuf pattern;
  pattern << dir << "/...";
  below.Insert(pattern);
  joined.Join(view, 0, below, 0);
  for (int i = 0; i < joined.Count(); i++)
    if (joined.Get(i)->flag != MapExclude) return true;
  return false;
}

}  // namespace

void DmCmdDirs(DmCommand* cmd, Error* e) {
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_SINGLE, e)) return;
  const FlagSet& flags = cmd->Flags();
  bool deleted = flags.Has('D');
  bool viewOnly = flags.Has('C');
  bool haveOnly = flags.Has('H');
  bool tagged = DmWantsTags(cmd);
  Rpc* rpc = cmd->GetRpc();
  const DmClientInfo& client = h.wm.Client();

  DbLockSet ls(h.env);
  DbTable* depot = ls.Request("db.depot", DB_READ, e);
  DmRevTables t;
  t.have = ls.Request("db.have", DB_READ, e);
  t.label = ls.Request("db.label", DB_READ, e);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  t.client = client.name;
  t.clientView = &client.view;
  t.remote = &h.remote;

  auto send = [&](const StrPtr& dir) {
    if (tagged) {
      rpc->SetVar("dir", dir);
      rpc->InvokeDuplexRev("client-FstatInfo");
    } else {
      Error msg;
      msg.Set(MsgHistory::DirLine) << dir;
      cmd->Send(&msg);
    }
  };

  long long results = 0;  // over every argument
  for (size_t i = 0; i < h.args.size(); i++) {
    const StrBuf& path = h.args[i].path;
    // The parent and the pattern of the last component.
    StrBuf pattern = path;
    if (!(path.Length() > 2 && path[0] == '/' && path[1] == '/')) {
      StrBuf c;
      if (!h.wm.LocalToClient(path, &c, e)) return;
      DmArgMap am;
      if (!h.Narrow(cmd, i, true, &am, e)) {
        if (e->Test()) return;
        continue;
      }
      // Through the view to depot syntax: the first line's left half.
      if (am.limit.IsEmpty()) continue;
      pattern.Set(am.limit.Get(am.limit.Count() - 1)->Left().Text());
    }
    int slash = pattern.Length() - 1;
    while (slash > 1 && pattern[slash] != '/') slash--;
    std::set<StrBuf, DmNameLess> dirs;
    if (slash <= 1) {
      // "//*": the depots.
      std::vector<StrBuf> names;
      DmDepotNames(depot, &names, e);
      for (const StrBuf& n : names) {
        StrBuf d;
        d << "//" << n;
        if (MapTable::Match(pattern, d)) dirs.insert(d);
      }
    } else {
      StrBuf parent(StrRef(pattern.Text(), slash + 1));  // with its "/"
      StrBuf cur;
      bool curLive = false;
      auto finish = [&]() {
        if (cur.IsEmpty()) return;
        const char* rest = cur.Text() + parent.Length();
        const char* sl = strchr(rest, '/');
        // A file the caller may not list does not make its directory
        // seen: the names below a protected path stay hidden.
        if (sl && (curLive || deleted) && h.wm.Permitted(cur)) {
          StrBuf d(StrRef(cur.Text(), (int)(sl - cur.Text())));
          if (MapTable::Match(pattern, d)) dirs.insert(d);
        }
      };
      if (h.args[i].HasRev()) {
        // As of a revision: each file under the parent as the argument's
        // revision selects it (a file it selects nothing of is no file).
        DmFileArg below = h.args[i];
        below.path.Set(parent);
        below.path << "...";
        DmArgMap am;
        Error warn;
        if (!h.wm.Narrow(&below.path, false, &am, &warn)) {
          if (warn.GetSeverity() >= E_FAILED) {
            *e = warn;
            return;
          }
        } else {
          DmScanFiles(rev, am, below, t,
                      [&](DmFileRevs& fr) {
                        const DbRecord* sel = fr.Rev(fr.hi);
                        if (!sel) return true;
                        cur.Set(fr.dfile);
                        curLive = !DmActionIsDeleted((int)sel->Int(REaction));
                        finish();
                        return true;
                      },
                      e);
          if (e->Test()) return;
        }
      } else {
        DmScanPrefix(rev, parent,
                     [&](DbRecord& r) {
                       if (r.Str(REdfile) != cur) {
                         finish();
                         cur.Set(r.Str(REdfile));
                         // Rows come highest revision first: this is the head.
                         curLive = !DmActionIsDeleted((int)r.Int(REaction));
                       }
                       return true;
                     },
                     e);
        finish();
        if (e->Test()) return;
      }
    }
    int shown = 0;
    for (const StrBuf& d : dirs) {
      if (viewOnly && !ViewReaches(client.view, d)) continue;
      if (haveOnly) {
        bool any = false;
        StrBuf prefix;
        prefix << "//" << client.name << "/";
        DmScanPrefix(t.have, prefix,
                     [&](DbRecord& r) {
                       const StrPtr& df = r.Str(HAdfile);
                       if (df.Length() > d.Length() && df.ComparePrefix(d, d.Length()) == 0 &&
                           df[d.Length()] == '/')
                         any = true;
                       return !any;
                     },
                     e);
        if (!any) continue;
      }
      // Each directory listed is a result row under MaxResults.
      cmd->Caller().Check(DKA_RETURNED, ++results, e);
      if (e->Test()) return;
      send(d);
      shown++;
    }
    if (!shown) DmNothingMatched(cmd, h.args[i]);
  }
}
