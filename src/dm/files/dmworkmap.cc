/*
 * Maps a command's file arguments, written in local, client or depot syntax, onto the caller's
 * workspace view and access map. Load reads the workspace's root, host, options and view, then
 * calls LoadProtections. Narrow uses both to turn one argument into a DmArgMap: local paths go to
 * client syntax through LocalToClient, the pattern is joined with the view unless a depot path
 * needs none, and the result is joined with prot_ into limit. LocalPath goes the other way, from a
 * client file to its file on disk.
 */
#include "dm/files/dmworkmap.h"

#include <vector>

#include "db/dbenv.h"
#include "dm/dmmapsome.h"
#include "dm/dmrow.h"
#include "dm/files/msgfiles.h"
#include "support/strops.h"

// Drops empty and "." components and folds ".." into the component before it. A ".." above the top
// is dropped from an absolute path but kept in a relative one: "/a/./b/../c" gives "/a/c", and
// "../x/.." gives "..".
StrBuf DmNormalisePath(const StrPtr& path) {
  std::vector<StrRef> parts;
  const char* p = path.Text();
  int n = path.Length();
  bool absolute = n > 0 && p[0] == '/';
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && p[j] != '/') j++;
    StrRef part(p + i, j - i);
    if (part.IsEmpty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  StrBuf out;
  if (absolute) out.Append('/');
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out.Append('/');
    out.Append(parts[i]);
  }
  if (out.IsEmpty()) out.Append(absolute ? "" : ".");
  return out;
}

namespace {

// The wildcard escapes of a client path undone (%40 @, %23 #, %25 %, %2A *;
// any other "%" sequence stays).  A positional wildcard ("%%1", in a view
// pattern) is copied as it is: an escaped name never holds "%%", so the
// digit after it is not half of an escape.
void UnescapeClientPath(const StrPtr& path, StrBuf* out) {
  const char* p = path.Text();
  const char* end = p + path.Length();
  while (p < end) {
    const char* q = p;
    while (q < end && !(q + 1 < end && q[0] == '%' && q[1] == '%')) q++;
    StrOps::WildcardUnescape(StrRef(p, (int)(q - p)), out);
    if (q == end) break;
    out->Append("%%");
    p = q + 2;
  }
}

}  // namespace

bool DmArgMap::Admits(const StrPtr& depotFile, const StrPtr& clientFile) const {
  // all admits every file; otherwise the argument's map is checked on the side the argument was
  // written in.
  if (all) return true;
  return arg.Check(0, clientSide ? clientFile : depotFile) != nullptr;
}

void DmWorkMap::LoadClient(DbEnv* env, const StrPtr& name, DmClientInfo* out, Error* e) {
  *out = DmClientInfo();
  out->name.Set(name);
  // An empty name leaves exists false, and no locks are taken.
  if (name.IsEmpty()) return;
  DbLockSet ls(env);
  DbTable* domain = ls.Request("db.domain", DB_READ, e);
  DbTable* view = ls.Request("db.view", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  const DbRecordDesc& dd = domain->Desc();
  DbRecord d(&dd);
  d.SetStr(DOname, name);
  // A missing name, or a domain entry that is not a workspace (type 'c'), leaves exists false
  // without setting an error.
  if (domain->Get(&d, e) != 1 || d.Int(DOtype) != 'c') return;
  out->exists = true;
  out->root.Set(d.Str(DOmount));
  out->host.Set(d.Str(DOextra));
  out->options = (int)d.Int(DOoptions);
  const DbRecordDesc& vd = view->Desc();
  DbRecord start(&vd);
  DmLowest(view, &start);
  start.SetStr(VIname, name);
  // The workspace's view rows are read from the lowest key for its name until another name
  // appears.
  DmScan(view, &start,
         [&](DmRow& row) {
           DbRecord& r = row.r;
           if (r.Str(VIname) != name) return false;
           out->view.Insert(r.Str(VIdfile), r.Str(VIvfile), (MapFlag)(r.Int(VImapflag) & 3));
           return true;
         },
         e);
}

void DmWorkMap::Load(DbEnv* env, const DmCaller& caller, const char* right, Error* e) {
  cwd_.Set(caller.cwd);
  // An error while loading the client skips the protections.
  LoadClient(env, caller.client, &client_, e);
  if (e->Test()) return;
  LoadProtections(env, caller, right, e);
}

StrBuf DmWorkMap::ClientPrefix() const {
  StrBuf s;
  s << "//" << client_.name << "/";
  return s;
}

bool DmWorkMap::IsClientSyntax(const StrPtr& path) const {
  // Without a workspace name, no path is in client syntax.
  if (client_.name.IsEmpty()) return false;
  StrBuf prefix = ClientPrefix();
  return path.Length() >= prefix.Length() &&
         StrRef(path.Text(), prefix.Length()).Compare(prefix) == 0;
}

bool DmWorkMap::LocalToClient(const StrPtr& local, StrBuf* clientPath, Error* e) const {
  if (!client_.exists) {
    e->Set(MsgFiles::NoClient) << client_.name;
    return false;
  }
  StrBuf full;
  // A relative path is taken from the caller's cwd before it is normalised.
  if (local.Length() && local[0] == '/') full.Set(local);
  else full << cwd_ << "/" << local;
  StrBuf path = DmNormalisePath(full);
  StrBuf root = DmNormalisePath(client_.root);
  StrRef rest;
  // A root of "/" contains every absolute path.
  if (root == "/") {
    rest.Set(path.Text() + 1, path.Length() - 1);
  } else if (path.Length() >= root.Length() &&
             StrRef(path.Text(), root.Length()).Compare(root) == 0 &&
             (path.Length() == root.Length() || path[root.Length()] == '/')) {
    // With root /ws, the local path /ws/a/b gives rest "a/b" and so //name/a/b, while the root
    // itself gives //name/.
    int skip = root.Length() + (path.Length() > root.Length() ? 1 : 0);
    rest.Set(path.Text() + skip, path.Length() - skip);
  } else {
    e->Set(MsgFiles::NotUnderRoot) << local << client_.name;
    return false;
  }
  clientPath->Clear();
  *clientPath << ClientPrefix() << rest;
  return true;
}

StrBuf DmWorkMap::LocalPath(const StrPtr& clientFile) const {
  StrBuf prefix = ClientPrefix();
  StrRef rest(clientFile);
  // A path that is not in this workspace's client syntax is appended as it stands.
  if (IsClientSyntax(clientFile))
    rest.Set(clientFile.Text() + prefix.Length(), clientFile.Length() - prefix.Length());
  StrBuf out(client_.root);
  if (out.IsEmpty() || out.Text()[out.Length() - 1] != '/') out.Append('/');
  // The depot keeps @ # % * escaped (%40 %23 %25 %2A) in its names; the
  // file on disk carries the characters themselves.
  UnescapeClientPath(rest, &out);
  return out;
}

bool DmWorkMap::Narrow(const StrPtr* path, bool needView, DmArgMap* out, Error* e) const {
  *out = DmArgMap();
  if (path) out->text.Set(*path);
  bool useView = true;
  // No argument selects the whole view.
  if (!path) {
    out->all = true;
    out->unpro = client_.view;
  } else {
    StrBuf pattern;
    bool depotSyntax = false;
    if (path->IsEmpty()) {
      // A bare revision ("@12") applies to the whole workspace.
      pattern << ClientPrefix() << "...";
    } else if (path->Length() >= 2 && path->Text()[0] == '/' && path->Text()[1] == '/') {
      pattern.Set(*path);
      // A "//" path that does not belong to this workspace is depot syntax.
      depotSyntax = !IsClientSyntax(*path);
    } else if (!LocalToClient(*path, &pattern, e)) {
      return false;
    }
    out->arg.Insert(pattern);
    if (!out->arg.ValidateSide(0, e)) return false;
    out->clientSide = !depotSyntax;
    // A depot path with needView false is limited only by the protections. Files outside the view
    // stay reachable, and viewed stays false, so no client file is computed for them.
    if (depotSyntax && !needView) {
      useView = false;
      out->viewed = false;
      out->unpro = out->arg;
    } else {
      if (!depotSyntax && !client_.exists) {
        e->Set(MsgFiles::NoClient) << client_.name;
        return false;
      }
      // The argument is joined to the view on the side it was written in: 0 for depot syntax, 1
      // for client syntax.
      out->unpro.Join(client_.view, depotSyntax ? 0 : 1, out->arg, 0);
    }
  }
  // An empty join reports the map's own reason when it has one, and otherwise "not in client
  // view".
  if (useView && !DmMapsSomething(out->unpro)) {
    if (const ErrorId* why = out->unpro.EmptyReason()) {
      e->Set(*why);
      return false;
    }
    e->Set(MsgFiles::NotInView) << out->text;
    return false;
  }
  // limit is what the command may touch: the argument within the view, cut by the protections in
  // prot_.
  out->limit.Join(out->unpro, 0, prot_, 0);
  if (!DmMapsSomething(out->limit)) {
    // Why the join came out empty when it says (too many combinations of
    // wildcards), else the access map's own message when it has one: only
    // a join that ran to the end and admitted nothing is a denial.
    const ErrorId* why = out->limit.EmptyReason();
    if (!why) why = prot_.EmptyReason();
    e->Set(why ? *why : MsgFiles::Protected) << out->text;
    return false;
  }
  return true;
}
