/*
 * Walks db.rev by depot-path prefix and groups its rows into per-file revision lists for one
 * narrowed file argument. DmScanRevPrefix merges this server's rows with rows fetched from remote
 * depots, so the caller sees one stream in depot order. DmScanFiles runs that scan once per fixed
 * prefix of the argument's limit map and gathers consecutive rows of one depot file. It checks
 * each file against the map, computes the selected lo..hi with DmRevBounds and hands the group to
 * the visitor. A false return from a visitor, or an error in e, stops the whole walk.
 */
#include "dm/files/dmrevscan.h"

#include <algorithm>

#include "dm/files/dmfields.h"
#include "dm/remote/dmremote.h"
#include "lbr/filetype.h"

void DmScanRevPrefix(DbTable* rev, DmRemoteDepots* remote, const StrPtr& prefix,
                     const std::function<bool(DbRecord&)>& visit, Error* e) {
  // Without remote depots the local table is the whole answer.
  if (!remote || !remote->Any()) {
    DmScanPrefix(rev, prefix, visit, e);
    return;
  }
  // A prefix inside one remote depot is served by that depot's server alone; local rows under it
  // are not read.
  if (const DmRemoteDepot* d = remote->DepotOf(prefix)) {
    remote->ScanRevs(*d, prefix, visit, e);
    return;
  }
  // A prefix above the depots: this server's rows and those of every
  // remote depot within it, in depot order.
  std::vector<const DmRemoteDepot*> inside;
  // Only depots whose localRoot begins with the prefix lie inside it: prefix //a/ takes //a/r/ but
  // not //b/r/.
  for (const DmRemoteDepot& d : remote->Depots())
    if (d.localRoot.Length() >= prefix.Length() &&
        d.localRoot.ComparePrefix(prefix, prefix.Length()) == 0)
      inside.push_back(&d);
  // Sorted by root so they can be interleaved with the local scan, which yields rows in depot
  // order.
  std::sort(inside.begin(), inside.end(), [](const DmRemoteDepot* a, const DmRemoteDepot* b) {
    return a->localRoot.Compare(b->localRoot) < 0;
  });
  size_t next = 0;
  bool go = true;
  // go keeps the visitor's last answer, so a stop inside a remote scan also ends the local scan
  // and the trailing loop.
  auto remoteVisit = [&](DbRecord& r) { return go = visit(r); };
  DmScanPrefix(rev, prefix,
               [&](DbRecord& r) {
                 const StrPtr& dfile = r.Str(REdfile);
                 // Before each local row, every remote depot whose root sorts below that row's
                 // depot file is emitted first, so the combined stream stays ordered. For example,
                 // a local //a/z comes after the rows of remote root //a/m/.
                 while (next < inside.size() && inside[next]->localRoot.Compare(dfile) < 0) {
                   remote->ScanRevs(*inside[next++], prefix, remoteVisit, e);
                   if (!go || e->Test()) return false;
                 }
                 // Rows left here from before the depot became remote.
                 if (remote->DepotOf(dfile)) return true;
                 return go = visit(r);
               },
               e);
  // Remote depots that sort after the last local row are emitted here, or all of them when no
  // local row matched.
  while (go && !e->Test() && next < inside.size())
    remote->ScanRevs(*inside[next++], prefix, remoteVisit, e);
}

// Linear search over this file's revisions; the first record with that number is returned.
const DbRecord* DmFileRevs::Rev(int n) const {
  for (const DbRecord& r : revs)
    if (r.Int(RErev) == n) return &r;
  return nullptr;
}

void DmScanFiles(DbTable* rev, const DmArgMap& am, const DmFileArg& a, const DmRevTables& t,
                 const std::function<bool(DmFileRevs&)>& visit, Error* e) {
  // Each fixed leading text of the limit map's depot-side patterns becomes one bounded prefix
  // scan.
  std::vector<MapString> prefixes;
  am.limit.MapStrings(0, &prefixes);
  bool more = true;
  for (const MapString& ms : prefixes) {
    if (!more) break;
    DmFileRevs cur;
    auto finish = [&]() {
      if (cur.revs.empty()) return;
      bool mapped;
      // A viewed map also yields the client file for the visitor in cfile; otherwise only
      // membership is checked.
      if (am.viewed) {
        mapped = am.limit.Translate(0, cur.dfile, &cur.cfile) != nullptr;
      } else {
        mapped = am.limit.Check(0, cur.dfile) != nullptr;
      }
      if (mapped) {
        std::vector<DmRevInfo> infos;
        infos.reserve(cur.revs.size());
        for (const DbRecord& r : cur.revs)
          infos.push_back({(int)r.Int(RErev), (int)r.Int(REchange), r.Int(REdate)});
        DmRevBounds(a, infos, cur.dfile, t, &cur.lo, &cur.hi, e);
        if (!e->Test()) more = visit(cur);
      }
      cur.revs.clear();
      cur.cfile.Clear();
    };
    DmScanRevPrefix(rev, t.remote, ms.prefix,
                 [&](DbRecord& r) {
                   // Rows arrive in depot order, so a change of depot file ends the previous
                   // group.
                   if (r.Str(REdfile) != cur.dfile) {
                     finish();
                     cur.dfile.Set(r.Str(REdfile));
                   }
                   // Once the visitor has asked to stop, later rows are no longer collected.
                   if (more) cur.revs.push_back(r);
                   return more && !e->Test();
                 },
                 e);
    // The last group of a prefix has no following row to close it, so it is finished here.
    if (more) finish();
    if (e->Test()) return;
  }
}

StrBuf DmTypeText(unsigned type) {
  StrBuf s;
  FileTypeFormat((FileType)type, &s);
  return s;
}
