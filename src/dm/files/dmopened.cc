/*
 * Helpers shared by the open-file commands: looking up a file's first revision record, a
 * workspace's opened files and others' opens of given files, the stored typemap, the depot type of
 * a path, changelist checks and wording, and the selection of opened files by command arguments.
 * DmSendRevision streams one archived revision to the client through client-OpenFile,
 * client-WriteFile and client-CloseFile calls under one handle. DmNarrowArgs and DmSelectOpened
 * share one rule for argument warnings: a warning of E_FAILED severity or worse ends the command
 * through e, while a milder one is sent and its argument skipped.
 */
#include "dm/files/dmopened.h"

#include <algorithm>

#include "dm/dmrow.h"
#include "dm/dmtext.h"
#include "dm/forms/dmlistforms.h"
#include "dm/forms/dmspecmgr.h"
#include "dm/files/dmarchive.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/msgopen.h"
#include "lbr/lbr.h"
#include "support/strops.h"
#include "rpc/rpc.h"
#include "sys/filesys.h"

bool DmHeadRev(DbTable* rev, const StrPtr& depotFile, DbRecord* out, Error* e) {
  // The start key is the table's lowest with only the depot file set, so the scan begins at that
  // file's first record in key order.
  DbRecord start(&rev->Desc());
  DmLowest(rev, &start);
  start.SetStr(REdfile, depotFile);
  bool found = false;
  DmScan(rev, &start,
         [&](DmRow& row_) {
           DbRecord& r = row_.r;
           if (r.Str(REdfile).Compare(depotFile) == 0) {
             out->Reset(&rev->Desc());
             out->CopyFrom(r);
             found = true;
           }
           // Only the first record visited is looked at. It counts only if it names depotFile;
           // otherwise no revision is reported.
           return false;
         },
         e);
  return found && !e->Test();
}

void DmClientOpened(DbTable* working, const StrPtr& client, std::vector<DbRecord>* out, Error* e) {
  // The trailing slash keeps client "ws" from matching files of "ws2".
  StrBuf prefix("//");
  prefix.Append(client);
  prefix.Append("/");
  DmScanPrefix(working, prefix,
               [&](DbRecord& r) {
                 // WOclient is still compared, so only rows of that client are kept.
                 if (r.Str(WOclient).Compare(client) == 0) out->push_back(r);
                 return true;
               },
               e);
}

void DmOpenedElsewhere(DbTable* working, const std::vector<StrBuf>& sortedFiles,
                       std::vector<DbRecord>* out, Error* e) {
  // With no files nothing is scanned and out is left as it was.
  if (sortedFiles.empty()) return;
  DmScan(working, nullptr,
         [&](DmRow& row_) {
           DbRecord& r = row_.r;
           const StrPtr& d = r.Str(WOdfile);
           // sortedFiles must be sorted by StrPtr::Compare, or lower_bound can miss matches.
           auto it = std::lower_bound(sortedFiles.begin(), sortedFiles.end(), d,
                                      [](const StrBuf& a, const StrPtr& b) { return a.Compare(b) < 0; });
           if (it != sortedFiles.end() && it->Compare(d) == 0) out->push_back(r);
           return true;
         },
         e);
  // The sort covers all of out, including earlier entries; being stable, it keeps scan order among
  // rows of one depot file.
  std::stable_sort(out->begin(), out->end(), [&](const DbRecord& a, const DbRecord& b) {
    return a.Str(WOdfile).Compare(b.Str(WOdfile)) < 0;
  });
}

void DmTypeMap::Load(DbTable* view, Error* e) {
  DbRecord start(&view->Desc());
  DmLowest(view, &start);
  start.SetStr(VIname, DmTypeMapMgr::kStoredName);
  DmScan(view, &start,
         [&](DmRow& row_) {
           DbRecord& r = row_.r;
           // The scan starts at the stored typemap's name and ends at the first row of another
           // name.
           if (r.Str(VIname) != DmTypeMapMgr::kStoredName) return false;
           FileType t;
           Error bad;
           // An entry whose type fails to parse is skipped in both the map and types_, so the two
           // stay in step.
           if (!FileTypeParse(r.Str(VIvfile), &t, false, &bad)) return true;
           int flag = (int)r.Int(VImapflag);
           // Map flag 1 excludes, 2 overlays, and anything else includes.
           map_.Insert(r.Str(VIdfile), flag == 1 ? MapExclude : flag == 2 ? MapOverlay : MapInclude);
           types_.push_back(t);
           return true;
         },
         e);
}

FileType DmTypeMap::TypeOf(const StrPtr& depotFile) const {
  const MapItem* it = map_.Check(0, depotFile);
  // The matched entry's seq indexes types_; no match, or an index outside types_, gives FT_ABSENT.
  if (!it || it->seq < 0 || it->seq >= (int)types_.size()) return FT_ABSENT;
  return types_[it->seq];
}

int DmDepotTypeOf(DbTable* depot, const StrPtr& depotFile, Error* e) {
  const char* p = depotFile.Text();
  int n = depotFile.Length();
  // The name is what follows "//" up to the next slash or the end: "//depot/a/b" gives "depot" and
  // "//x" gives "x".
  if (n < 3 || p[0] != '/' || p[1] != '/') return -1;
  int end = 2;
  while (end < n && p[end] != '/') end++;
  StrRef name(p + 2, end - 2);
  // A database without depot rows has the one local depot "depot".
  bool any = false;
  int type = -1;
  DmScan(depot, nullptr,
         [&](DmRow& row_) {
           DbRecord& r = row_.r;
           any = true;
           if (r.Str(DPname).Compare(name) == 0) {
             type = (int)r.Int(DPtype);
             // The first matching row ends the scan.
             return false;
           }
           return true;
         },
         e);
  // The result is -1 when no depot row has the name, or when the table is empty and the name is
  // not "depot".
  if (!any && name == "depot") return 0;
  return type;
}

StrBuf DmChangeText(long long change) {
  // Change 0 is the default changelist.
  if (change == 0) return StrBuf("default change");
  StrBuf s("change ");
  s.AppendInt(change);
  return s;
}

StrBuf DmChangeWord(long long change) {
  StrBuf s("Change ");
  s.AppendInt(change);
  return s;
}

bool DmHasWildcardChars(const StrPtr& path) {
  for (int i = 0; i < path.Length(); i++) {
    char c = path[i];
    if (c == '@' || c == '#' || c == '%' || c == '*') return true;
  }
  return false;
}

StrBuf DmEscapeWildcards(const StrPtr& path) {
  StrBuf out;
  StrOps::WildcardEscape(path, &out);
  return out;
}

bool DmCheckPendingChange(DbTable* change, long long n, const StrPtr& client, const StrPtr& user,
                          bool force, Error* e) {
  // The default changelist always passes.
  if (n == 0) return true;
  const DbRecordDesc& d = change->Desc();
  DbRecord r(&d);
  r.SetInt(CHchange, n);
  if (change->Get(&r, e) != 1) {
    // NoSuchChange is set only when Get itself raised no error.
    if (!e->Test()) e->Set(MsgOpen::NoSuchChange) << n;
    return false;
  }
  // Any nonzero status counts as submitted, and this check holds even with force.
  if (r.Int(CHstatus) != 0) {
    e->Set(MsgOpen::ChangeSubmitted) << n;
    return false;
  }
  // force skips only the owner and workspace checks.
  if (force) return true;
  if (r.Str(CHuser).Compare(user) != 0) {
    e->Set(MsgOpen::ChangeNotYours) << n << r.Str(CHuser);
    return false;
  }
  // The caller's own changelist, but of his other workspace.
  if (r.Str(CHclient).Compare(client) != 0) {
    e->Set(MsgOpen::ChangeOtherClient) << n << r.Str(CHclient);
    return false;
  }
  return true;
}

void DmSelectOpened(DmCommand* cmd, const DmWorkMap& wm, DbTable* workT, long long change,
                    std::vector<DbRecord>* out, Error* e) {
  std::vector<DbRecord> mine;
  DmClientOpened(workT, wm.Client().name, &mine, e);
  if (e->Test()) return;
  const FlagSet& f = cmd->Flags();
  std::vector<bool> taken(mine.size(), false);
  // A negative change matches every changelist.
  auto inChange = [&](const DbRecord& r) { return change < 0 || r.Int(WOchange) == change; };
  if (DmArgCount(f) == 0) {
    for (DbRecord& r : mine)
      if (inChange(r)) out->push_back(r);
    return;
  }
  for (int i = 0; i < DmArgCount(f); i++) {
    StrBuf arg(f.Arg(i));
    DmArgMap am;
    Error warn;
    if (!wm.Narrow(&arg, true, &am, &warn)) {
      if (warn.GetSeverity() >= E_FAILED) {
        e->Merge(warn);
        return;
      }
      cmd->Send(&warn);
      continue;
    }
    bool any = false;
    // taken keeps a file matched by several arguments from being added twice; out follows argument
    // order, then the workspace's file order.
    for (size_t k = 0; k < mine.size(); k++) {
      if (!inChange(mine[k]) || !am.limit.Check(1, mine[k].Str(WOcfile))) continue;
      any = true;
      if (!taken[k]) out->push_back(mine[k]);
      taken[k] = true;
    }
    // An argument that names no opened file gets a warning but does not stop the others.
    if (!any) {
      warn.Set(MsgOpen::NoOpened) << arg;
      cmd->Send(&warn);
    }
  }
}

StrBuf DmRevOrNone(int rev) {
  StrBuf s("#");
  // Zero or negative revisions print as "#none".
  if (rev > 0) s.AppendInt(rev);
  else s.Append("none");
  return s;
}

void DmSendRevision(DmCommand* cmd, const DmArchives& archives, const DbRecord& rev,
                    const StrPtr& clientRoot, const StrPtr& localPath, int lineEnd, Error* e,
                    const DmSendOptions& opts) {
  FileType type = (FileType)rev.Int(REtype);
  std::unique_ptr<Lbr> lbr = archives.ForReading(rev, opts.author, e);
  if (!lbr) return;
  lbr->Open(false, e);
  if (e->Test()) return;
  Rpc* rpc = cmd->GetRpc();
  StrBuf code;
  FileTypeClientCode(type, lineEnd, false, &code);
  const char* handle = opts.handle;
  rpc->SetVar("clientRoot", clientRoot);
  rpc->SetVar("path", localPath);
  // The file is writable when asked for or when the type carries FT_WRITABLE.
  rpc->SetVar("perms", opts.writable || (type & FT_WRITABLE) ? "rw" : "ro");
  rpc->SetVar("type", code);
  if (opts.modTime || (type & FT_MODTIME)) {
    StrBuf t;
    t << rev.Int(REmodtime);
    rpc->SetVar("time", t);
  }
  rpc->SetVar("handle", handle);
  rpc->InvokeDuplexRev("client-OpenFile");
  char buf[kFileBlock];
  int n;
  // The revision is sent in blocks of kFileBlock bytes until Read returns 0 or less.
  while ((n = lbr->Read(buf, sizeof buf, e)) > 0) {
    rpc->SetVar("handle", handle);
    rpc->SetVar("data", StrRef(buf, n));
    rpc->InvokeDuplexRev("client-WriteFile");
  }
  Error ce;
  // A close failure goes to ce, kept apart from e.
  lbr->Close(&ce);
  rpc->SetVar("handle", handle);
  // commit, and confirm when given, are set only when the transfer raised no error;
  // client-CloseFile is sent for the handle either way.
  if (!e->Test()) {
    rpc->SetVar("commit", "");
    if (opts.confirm) {
      rpc->SetVar("confirm", opts.confirm);
      rpc->SetVar(opts.indexVar, opts.index);
    }
  }
  rpc->InvokeDuplexRev("client-CloseFile");
  cmd->Audit(10, rev.Str(REdfile), (int)rev.Int(RErev));
}

int DmArgCount(const FlagSet& f) {
  // A single empty argument counts as no arguments.
  if (f.ArgCount() == 1 && f.Arg(0).IsEmpty()) return 0;
  return f.ArgCount();
}

bool DmNarrowArgs(DmCommand* cmd, const DmWorkMap& wm, std::vector<DmArgMap>* out, Error* e,
                  bool needView, std::vector<StrBuf>* texts) {
  const FlagSet& f = cmd->Flags();
  for (int i = 0; i < DmArgCount(f); i++) {
    StrBuf arg(f.Arg(i));
    DmArgMap am;
    Error warn;
    if (!wm.Narrow(&arg, needView, &am, &warn)) {
      if (warn.GetSeverity() >= E_FAILED) {
        e->Merge(warn);
        return false;
      }
      cmd->Send(&warn);
      continue;
    }
    // texts, when given, holds each narrowed argument's text at the same index as its map in out.
    out->push_back(std::move(am));
    if (texts) texts->push_back(arg);
  }
  // True with no arguments or when at least one narrowed; false when every argument was skipped or
  // one failed.
  return DmArgCount(f) == 0 || !out->empty();
}
