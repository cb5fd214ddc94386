#include "dm/files/dmrevscan.h"

#include "dm/files/dmfields.h"
#include "lbr/filetype.h"

const DbRecord* DmFileRevs::Rev(int n) const {
  for (const DbRecord& r : revs)
    if (r.Int(RErev) == n) return &r;
  return nullptr;
}

void DmScanFiles(DbTable* rev, const DmArgMap& am, const DmFileArg& a, const DmRevTables& t,
                 const std::function<bool(DmFileRevs&)>& visit, Error* e) {
  std::vector<MapString> prefixes;
  am.limit.MapStrings(0, &prefixes);
  bool more = true;
  for (const MapString& ms : prefixes) {
    if (!more) break;
    DmFileRevs cur;
    auto finish = [&]() {
      if (cur.revs.empty()) return;
      bool mapped;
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
    DmScanPrefix(rev, ms.prefix,
                 [&](DbRecord& r) {
                   if (r.Str(REdfile) != cur.dfile) {
                     finish();
                     cur.dfile.Set(r.Str(REdfile));
                   }
                   if (more) cur.revs.push_back(r);
                   return more && !e->Test();
                 },
                 e);
    if (more) finish();
    if (e->Test()) return;
  }
}

StrBuf DmTypeText(unsigned type) {
  StrBuf s;
  FileTypeFormat((FileType)type, &s);
  return s;
}
