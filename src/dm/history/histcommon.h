// What the reading commands share: the database, the arguments parsed and
// narrowed one by one, the tables of a revision scan, and the line that
// names a revision ("//depot/f#3 - edit change 12 (text)").
#pragma once

#include <functional>

#include <vector>

#include "db/dbenv.h"
#include "dm/dmcommand.h"
#include "dm/files/dmfields.h"
#include "dm/files/dmrevscan.h"
#include "dm/files/dmworkmap.h"
#include "dm/remote/dmremote.h"

struct DmHistArgs {
  DbEnv* env = nullptr;
  DmWorkMap wm;
  std::vector<DmFileArg> args;
  // The remote depots, read from their servers (DmRevTables::remote).
  DmRemoteDepots remote;
  // Parses the command's arguments with the given revision rule, loads
  // the workspace, protections and remote depots and resolves the specs.
  bool Load(DmCommand* cmd, DmRevAllowed allowed, Error* e);
  // Narrows argument i; a warning (not in view, protected) goes to the
  // client and gives false; a failure stays in e.
  bool Narrow(DmCommand* cmd, size_t i, bool needView, DmArgMap* out, Error* e);

  // The files of every argument in turn, under one read lock of db.have,
  // db.label and db.rev (and db.change, handed to visit, when withChange),
  // through the workspace's view: visit gets each file (DmScanFiles) and
  // returns how many results it gave, or -1 to stop.  An argument whose
  // files gave none gets "no such file(s)" (or "no file(s) at that
  // revision"); afterArg, when given, runs after each argument scanned
  // with its count of results.  False when e was set.
  using FileVisit = std::function<int(DmFileRevs& fr, DbTable* change)>;
  bool ScanArgs(DmCommand* cmd, bool withChange, const FileVisit& visit, Error* e,
                const std::function<void(size_t arg, long long results)>& afterArg = nullptr);
};

// True for tagged output (client-FstatInfo records).
bool DmWantsTags(DmCommand* cmd);
// The fields of a revision line, as message arguments or tagged values.
void DmRevLine(const ErrorId& id, const DbRecord& rev, Error* msg);
void DmRevTags(const DbRecord& rev, StrDict* out);
// Sends "no such file(s)" / "no file(s) at that revision" for an argument
// that matched nothing.
void DmNothingMatched(DmCommand* cmd, const DmFileArg& a);
// The user of a change (for keyword expansion); db.change locked by the caller.
StrBuf DmChangeUser(DbTable* change, int number, Error* e);
// The same for a revision: a remote depot's change is the other server's.
StrBuf DmRevAuthor(DbTable* change, DmRemoteDepots* remote, const DbRecord& rev, Error* e);
