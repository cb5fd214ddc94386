// Helpers shared by the commands that work on opened files (db.working)
// and pending changelists.
//
//   db.working  one row per opened file, keyed by its client file
//               (//client/...), WOchange 0 = the workspace's default
//               changelist; WOislocked with a db.locks row (LOdfile,
//               LOclient) when locked.
//   db.change   CHchange/CHkey the number, CHstatus 0 pending 1 submitted.
#pragma once

#include <vector>

#include "db/dbenv.h"
#include "dm/files/dmfields.h"
#include "lbr/filetype.h"
#include "map/maptable.h"

class DmWorkMap;
struct DmArgMap;

// The head revision of a depot file into *out (db.rev layout); false when
// the file has no revision.  RErev is a descending key, so the first
// record at the file is the head.
bool DmHeadRev(DbTable* rev, const StrPtr& depotFile, DbRecord* out, Error* e);

// Every db.working row of one workspace (key order).
void DmClientOpened(DbTable* working, const StrPtr& client, std::vector<DbRecord>* out, Error* e);

// Every db.working row of any workspace whose depot file is in `files`
// (sorted), grouped by depot file: one scan of the table.
void DmOpenedElsewhere(DbTable* working, const std::vector<StrBuf>& sortedFiles,
                       std::vector<DbRecord>* out, Error* e);

// The type map (the db.view rows its form manager saves under
// DmTypeMapMgr::kStoredName): the type of the last line
// whose pattern matches the depot file, or FT_ABSENT.
class DmTypeMap {
 public:
  void Load(DbTable* view, Error* e);
  FileType TypeOf(const StrPtr& depotFile) const;

 private:
  MapTable map_;
  std::vector<FileType> types_;
};

// The db.depot type of the depot a depot path lies in (0 local, 1 remote,
// 2 spec; -1 no such depot).  The depot of "//name/..." is "name".
int DmDepotTypeOf(DbTable* depot, const StrPtr& depotFile, Error* e);

// "default" or "change N" for messages.
StrBuf DmChangeText(long long change);
// "Change N".
StrBuf DmChangeWord(long long change);

// Names a file argument may not carry unescaped in a depot path, and their
// escapes: @ %40, # %23, % %25, * %2A.
bool DmHasWildcardChars(const StrPtr& path);
StrBuf DmEscapeWildcards(const StrPtr& path);
// (DmWorkMap::LocalPath undoes them for the names of workspace files.)

// Whether changelist `change` of the caller can take files: it exists, is
// pending and belongs to the caller's workspace (0 always can).  Another
// user's changelist gives "Change %change% belongs to user %user%.", one
// of the caller's other workspaces "Change %change% belongs to client
// %client%."; force skips both.
bool DmCheckPendingChange(DbTable* change, long long n, const StrPtr& client, const StrPtr& user,
                          bool force, Error* e);

class DmCommand;
class DmWorkMap;
class FlagSet;

// The opened files of the caller's workspace that lie within the command's
// arguments (every one when there are none) and, when change >= 0, in that
// changelist.  Arguments that name nothing here get their warning sent
// ("... not in client view." or "file(s) not opened on this client.").
void DmSelectOpened(DmCommand* cmd, const DmWorkMap& wm, DbTable* workT, long long change,
                    std::vector<DbRecord>* out, Error* e);

// Sends revision `rev` (a db.rev record) to the client as its file at
// localPath: read-only unless `writable` or the type is always writable;
// `author` is what a $Author$ keyword shows.
class DmArchives;
struct DmSendOptions {
  bool writable = false;
  // The file gets the revision's modification time (the workspace option
  // modtime); a +m type always does.
  bool modTime = false;
  StrBuf author;
  const char* handle = "revert";
  // When set, the close asks the client to call `confirm` back once the
  // file is in place, with `indexVar` set to `index`.
  const char* confirm = nullptr;
  const char* indexVar = nullptr;
  long long index = 0;
};
void DmSendRevision(DmCommand* cmd, const DmArchives& archives, const DbRecord& rev,
                    const StrPtr& clientRoot, const StrPtr& localPath, int lineEnd, Error* e,
                    const DmSendOptions& opts = DmSendOptions());

// The number of file arguments (the single empty argument a command table
// row supplies when none was given counts as none).
int DmArgCount(const FlagSet& f);

// Each file argument narrowed by the workspace map into *out (through the
// view when needView); an argument that narrows to nothing sends its
// warning and is left out, a failure stops.  texts, when given, gets each
// kept argument as narrowed, beside its map.  False when the command
// should stop: e set, or arguments were given and none remained.
bool DmNarrowArgs(DmCommand* cmd, const DmWorkMap& wm, std::vector<DmArgMap>* out, Error* e,
                  bool needView = false, std::vector<StrBuf>* texts = nullptr);

// "#N", "#none" for 0.
StrBuf DmRevOrNone(int rev);
