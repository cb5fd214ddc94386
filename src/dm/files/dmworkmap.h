// DmWorkMap: the command working map every file command shares -- the
// caller's workspace (root, options, view), its file arguments translated
// into depot and client syntax, and the protections for the command's
// right -- and the narrowed maps derived from them.
//
//   DmWorkMap wm;
//   wm.Load(env, cmd->Caller(), "read", &e);      // own read locks
//   DmArgMap am;
//   if (!wm.Narrow(&arg, /*needView=*/true, &am, &e)) -> e holds the reason
//   am.limit.Translate(0, depotFile, &clientFile)  // depot -> workspace
//
// Argument syntax: //name/... is client syntax when name is the caller's
// workspace, depot syntax otherwise; anything else is a local path,
// absolute or relative to the caller's directory, which must lie under the
// workspace root ("Path '%path%' is not under client '%client%'.") and
// is turned into client syntax.  An empty path (an argument that is only a
// revision, "@12") stands for the whole workspace, //client/....  ".", ".." and repeated "/" in local paths
// are resolved; wildcards pass through unchanged and are checked like any
// one-sided map ("Only three ... permitted", ...).
//
// Narrowing (per argument, or once for none): limit = view joined with the
// argument on the argument's side (unpro), then with the protection map on
// the depot side.  An empty result leaves a warning in e and returns false:
// "[%argc% - file(s)|File(s)] not in client view." when it was empty
// before protections, "[%argc% - protected|Protected] namespace - access
// denied." (or the access map's own message, "[%argc% - no|No] permission
// for operation on file(s).") when only the protections emptied it.  Commands that read the
// depot without a workspace (files, print, ...) pass needView = false: a
// depot-syntax argument then stands alone (left half only) and only
// client or local syntax goes through the view.
//
// Protections: LoadProtections (dmworkmap_prot.cc) fills the one-sided
// depot map for the command's right; it is the one place where the
// protection table is joined in.
#pragma once

#include "dm/dmcommand.h"
#include "dm/files/dmrevspec.h"
#include "map/maptable.h"

class DbEnv;

struct DmClientInfo {
  bool exists = false;
  StrBuf name;
  StrBuf root;      // DOmount
  StrBuf host;
  int options = 0;  // DOoptions
  MapTable view;    // left depot, right //name/...

  bool AllWrite() const { return options & 1; }
  bool Clobber() const { return options & 2; }
  bool Compress() const { return options & 4; }
  bool Locked() const { return options & 8; }
  bool ModTime() const { return options & 16; }
  bool RmDir() const { return options & 32; }
  // 0 local, 1 unix, 2 mac, 3 win, 4 share.
  int LineEnd() const { return (options >> 8) & 0xf; }
};

// One argument's maps.
struct DmArgMap {
  MapTable limit;        // depot <-> client, narrowed and protected
  MapTable unpro;        // the same before protections
  MapTable arg;          // the argument alone, one-sided
  bool clientSide = false;  // `arg` is in client syntax
  bool all = false;         // no argument: the whole view
  bool viewed = true;       // limit has client halves
  StrBuf text;              // the argument as given (for messages)

  // Whether a depot file (and, for client-syntax arguments, its client
  // file) lies within the argument -- regardless of the view, so that
  // files which left the view can still be found.
  bool Admits(const StrPtr& depotFile, const StrPtr& clientFile) const;
};

class DmWorkMap {
 public:
  // Loads the caller's workspace and the protections for `right` ("read",
  // "write", "open", ...; null: the rights the command asked for).  A missing workspace is not an error here: it
  // has no view, and client or local syntax then fails in Narrow.
  void Load(DbEnv* env, const DmCaller& caller, const char* right, Error* e);

  const DmClientInfo& Client() const { return client_; }
  const MapTable& Protections() const { return prot_; }
  bool Permitted(const StrPtr& depotFile) const { return prot_.Check(0, depotFile) != nullptr; }

  // path null: the whole view.
  bool Narrow(const StrPtr* path, bool needView, DmArgMap* out, Error* e) const;

  // Client syntax of a local path (absolute or relative to the caller's
  // directory); false with the root message when it is outside the root.
  bool LocalToClient(const StrPtr& local, StrBuf* clientPath, Error* e) const;
  // The local path of a client file: the workspace root joined with the
  // part after "//client/", its wildcard escapes undone.  Every path the
  // server hands the client or reports as a workspace file comes from here.
  StrBuf LocalPath(const StrPtr& clientFile) const;
  // "//client/" for this workspace.
  StrBuf ClientPrefix() const;
  // True when path is client syntax of this workspace.
  bool IsClientSyntax(const StrPtr& path) const;

  // Loads a workspace record and view by name (any workspace).
  static void LoadClient(DbEnv* env, const StrPtr& name, DmClientInfo* out, Error* e);

 private:
  void LoadProtections(DbEnv* env, const DmCaller& caller, const char* right, Error* e);
  DmClientInfo client_;
  StrBuf cwd_;
  MapTable prot_;
};

// Normalises a local path: resolves "." and "..", collapses repeated "/".
StrBuf DmNormalisePath(const StrPtr& path);
