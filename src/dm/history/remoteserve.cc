// The serving side of remote depots: another server whose depot of type
// remote points here reads table rows (rmt-DbPipe) and archive contents
// (rmt-FileFetch), always as user "remote" with no workspace.  The common
// set-up has already authenticated the caller and refused it unless the
// protections give "remote" read rights somewhere.
//
// What is served, and nothing else:
//   rmt-DbPipe     rows of db.rev (only files "remote" may read), db.change
//                  and db.desc (only submitted changelists with at least one
//                  revision "remote" may read: pending work and changelists
//                  wholly outside its protections stay hidden) and db.user
//                  (password, ticket and their marks sent empty) -- what
//                  sync, files, print, fstat and filelog of a remote depot
//                  read.  Rows are sent from the start key
//                  while their first key field equals the start key's (with
//                  "prefix" set: begins with it), each as "data" to
//                  "dmr-DbPipe", the record version in "version".
//   rmt-FileFetch  the content of one archive revision ("lbrFile" the
//                  archive's depot path, "lbrRev", "lbrType") in 4096-byte
//                  blocks to "dmr-FileFetch", only when a db.rev revision
//                  that "remote" may read is stored there (the revision is
//                  named by "depotFile" and "rev" when given), and only from
//                  an archive path under the server root.
// Answers go only to the two answer functions, never to a function the
// request names otherwise.
#include <cstring>
#include <map>

#include "db/dbenv.h"
#include "db/pipe.h"
#include "dm/dmrow.h"
#include "dm/files/dmarchive.h"
#include "dm/files/dmfields.h"
#include "dm/history/history.h"
#include "dm/remote/dmremoterow.h"
#include "dm/remote/msgremote.h"
#include "dm/history/msghistory.h"
#include "lbr/lbr.h"
#include "policy/protections.h"
#include "rpc/rpc.h"

namespace {

const char* const kServedTables[] = {"db.rev", "db.change", "db.desc", "db.user"};

bool Served(const StrPtr& table) {
  for (const char* t : kServedTables)
    if (table == t) return true;
  return false;
}

// The required variables of a request, with the usual message for a
// missing one.
bool Require(Rpc* rpc, std::initializer_list<const char*> names, Error* e) {
  for (const char* n : names)
    if (!rpc->GetVar(StrRef(n), e)) return false;
  return true;
}

bool StartsWith(const StrPtr& s, const StrPtr& prefix) {
  return s.Length() >= prefix.Length() &&
         std::memcmp(s.Text(), prefix.Text(), (size_t)prefix.Length()) == 0;
}

// The highest version of t not above `wanted`.
const DbRecordDesc* VersionAtMost(const DbTableSchema& t, int wanted) {
  for (const DbRecordDesc& v : t.versions)
    if (v.version <= wanted) return &v;
  return nullptr;
}

// The set-up and the read right: true when the request may go on.
bool SetUpRemote(DmCommand* cmd, Error* e) {
  cmd->SetUp(DM_SETUP_ORDINARY, e);
  if (e->Test()) return false;
  if (!DbProcessEnv()) {
    e->Set(MsgHistory::NoDatabase);
    return false;
  }
  return true;
}

bool MayRead(DmCommand* cmd, const StrPtr& depotFile) {
  const PolicyMaps* maps = cmd->CommandMaps();
  return !maps || maps->Allows(depotFile);
}

// Whether changelist n has a submitted revision "remote" may read (its
// db.revcx rows), remembered per changelist for the request.
class ChangeFilter {
 public:
  ChangeFilter(DmCommand* cmd, DbTable* revcx) : cmd_(cmd), revcx_(revcx) {}
  bool Readable(long long n, Error* e) {
    auto it = known_.find(n);
    if (it != known_.end()) return it->second;
    bool readable = false;
    DbRecord start(&revcx_->Desc());
    DmLowest(revcx_, &start);
    start.SetInt(RXchange, n);
    DmScan(revcx_, &start,
           [&](DmRow& row) {
             if (row.r.Int(RXchange) != n) return false;
             readable = MayRead(cmd_, row.r.Str(RXdfile));
             return !readable;
           },
           e);
    known_[n] = readable;
    return readable;
  }

 private:
  DmCommand* cmd_;
  DbTable* revcx_;
  std::map<long long, bool> known_;
};

}  // namespace

void DmCmdRmtDbPipe(DmCommand* cmd, Error* e) {
  Rpc* rpc = cmd->GetRpc();
  if (!Require(rpc, {"table", "keyVal", "confirm", "version"}, e)) return;
  if (!SetUpRemote(cmd, e)) return;
  StrBuf table(*rpc->GetVar("table"));
  StrBuf keyVal(*rpc->GetVar("keyVal"));
  StrBuf confirm(*rpc->GetVar("confirm"));
  int wanted = rpc->GetVar("version")->Atoi();
  bool prefix = rpc->GetVar("prefix") != nullptr;
  if (confirm != "dmr-DbPipe") {
    e->Set(MsgRemote::BadConfirm) << confirm;
    return;
  }
  if (!Served(table)) {
    e->Set(MsgRemote::TableNotServed) << table;
    return;
  }
  DbEnv* env = DbProcessEnv();
  DbLockSet ls(env);
  DbTable* t = ls.Request(table.Text(), DB_READ, e);
  bool isChange = table == "db.change", isDesc = table == "db.desc";
  DbTable* revcx = isChange || isDesc ? ls.Request("db.revcx", DB_READ, e) : nullptr;
  if (e->Test() || !ls.Acquire(e)) return;
  ChangeFilter changes(cmd, revcx);
  const DbTableSchema& schema = t->Schema();
  const DbRecordDesc* version = VersionAtMost(schema, wanted);
  if (!version) {
    StrBuf v;
    v << wanted;
    e->Set(MsgRemote::BadVersion) << table << v;
    return;
  }
  DbRecord start(&t->Desc());
  DmLowest(t, &start);
  if (!DbCodec::DecodeKey(schema, keyVal, &start)) {
    e->Set(MsgRemote::BadStartKey) << table;
    return;
  }
  int first = schema.key.keys[0].field;
  bool isRev = table == "db.rev";
  bool isUser = table == "db.user";
  bool stringKey = DbTypeIsString(schema.Current().fields[first].type);
  StrBuf data;
  DmScan(t, &start,
         [&](DmRow& row) {
           DbRecord& r = row.r;
           if (prefix && stringKey) {
             if (!StartsWith(r.StrAt(first), start.StrAt(first))) return false;
           } else if (DbCompareFields(r, first, start, first) != 0) {
             return false;
           }
           if (isRev && !MayRead(cmd, r.Str(REdfile))) return true;
           if (isChange && !changes.Readable(r.Int(CHchange), e)) return !e->Test();
           if (isDesc && !changes.Readable(r.Int(DEkey), e)) return !e->Test();
           if (isUser) {
             r.SetStr(USpassword, "");
             r.SetStr(USticket, "");
             r.SetInt(USstrength, 0);
             r.SetInt(USenddate, 0);
           }
           data.Clear();
           DmRemoteEncodeRow(schema, r, *version, &data);
           rpc->SetVar("data", data);
           rpc->SetVar("version", (long long)version->version);
           rpc->InvokeDuplexRev("dmr-DbPipe");
           return !rpc->Dropped();
         },
         e);
}

void DmCmdRmtFileFetch(DmCommand* cmd, Error* e) {
  Rpc* rpc = cmd->GetRpc();
  if (!Require(rpc, {"lbrFile", "lbrRev", "lbrType", "confirm"}, e)) return;
  if (!SetUpRemote(cmd, e)) return;
  StrBuf lbrFile(*rpc->GetVar("lbrFile"));
  StrBuf lbrRev(*rpc->GetVar("lbrRev"));
  int lbrType = LbrKindOf(rpc->GetVar("lbrType")->Atoi());
  StrBuf confirm(*rpc->GetVar("confirm"));
  const StrPtr* depotFileVar = rpc->GetVar("depotFile");
  StrBuf depotFile(depotFileVar ? *depotFileVar : lbrFile);
  int wantRev = depotFileVar && rpc->GetVar("rev") ? rpc->GetVar("rev")->Atoi() : 0;
  if (confirm != "dmr-FileFetch") {
    e->Set(MsgRemote::BadConfirm) << confirm;
    return;
  }
  DbEnv* env = DbProcessEnv();
  DmArchives arch;
  arch.Load(env, e);
  if (e->Test()) return;

  // The revision stored in that archive, among the revisions of the named
  // depot file that "remote" may read.
  DbRecord found;
  bool have = false;
  {
    DbLockSet ls(env);
    DbTable* rev = ls.Request("db.rev", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    if (MayRead(cmd, depotFile)) {
      DmScanPrefix(rev, depotFile,
                   [&](DbRecord& r) {
                     if (r.Str(REdfile) != depotFile) return false;
                     if (wantRev && r.Int(RErev) != wantRev) return true;
                     if (r.Str(REafile) == lbrFile && r.Str(REarev) == lbrRev &&
                         LbrKindOf(r.Int(REatype)) == lbrType) {
                       found = r;
                       have = true;
                       return false;
                     }
                     return true;
                   },
                   e);
    }
    if (e->Test()) return;
  }
  if (!have) {
    e->Set(MsgRemote::NoSuchArchive) << lbrFile << lbrRev;
    return;
  }
  // The archive path comes from this server's own depot map and must lie
  // under the root.
  std::unique_ptr<Lbr> lbr = arch.ForRevision(found, e);
  if (!lbr) return;
  lbr->Open(false, e);
  if (e->Test()) return;
  char buf[4096];
  int n;
  while (!e->Test() && !rpc->Dropped() && (n = lbr->Read(buf, sizeof buf, e)) > 0) {
    rpc->SetVar("data", StrRef(buf, n));
    rpc->InvokeDuplexRev("dmr-FileFetch");
  }
  Error ce;
  lbr->Close(&ce);
  if (!e->Test() && ce.Test()) *e = ce;
}
