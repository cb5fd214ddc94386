// DmArchives: from a revision record to its archive, through the map of
// the depot the archive file belongs to.  Every command that reads or
// writes revision content goes through here.
//
// Revision records (db.rev layout) name their archive with
//   REafile  the depot path of the archive file ("//depot/a/f"); a lazy
//            copy names another file's archive
//   REarev   the archive revision, "1." and a decimal number
//   REatype  the archive kind in its low four bits (lbr/lbr.h)
// A new revision gets REafile = its own depot file, REarev = "1.<rev>" and
// the kind its file type's storage selects (FileTypeLbrKind).  A file kept
// only as its head revision (kinds 4 and 6) gets one archive file per
// revision: REafile is its depot file followed by ",h" and the revision
// number (NewArchiveFile), so writing a new head never touches the file
// the committed head reads; the commit of the tables switches from one to
// the other and the previous file is removed after it.
//
// The depot's Map ("depot/...") turns //depot/a/f into the archive path
// "depot/a/f", relative to the server root.  Before any archive is
// touched, the path must be a plain relative path below the root: no
// absolute path, no empty, "." or ".." component, no component longer
// than 255 bytes and no path longer than 1024 bytes; a depot whose Map
// is absolute or climbs out of the root maps nothing.  Failures:
// "Can't map %lbrFile% to archive!" (no depot, a remote depot without
// the command's remote depots, a depot-relative path outside the Map) and "Archive path '%lbrFile%' is
// not a plain path under the server root.".
//
// Load takes a read lock of its own on db.depot: call it before taking
// the locks of a scan (db.depot comes early in the catalogue).
#pragma once

#include <memory>
#include <vector>

#include "db/dbrecord.h"
#include "lbr/lbr.h"
#include "map/maptable.h"

class DbEnv;
class DbTable;
class DmRemoteDepots;

class DmArchives {
 public:
  void Load(DbEnv* env, Error* e);
  // Loads from a db.depot table the caller holds locked.
  void LoadFrom(DbTable* depot, Error* e);

  // Revisions of remote depots are read from their servers through
  // `remote` (null: they have no archive here).
  void SetRemote(DmRemoteDepots* remote) { remote_ = remote; }
  // True when depotFile lies in a depot of type remote (whose archives
  // this server never writes).
  bool IsRemote(const StrPtr& depotFile) const;

  // The archive path of a depot file (REafile).
  bool ArchivePath(const StrPtr& depotFile, StrBuf* lbrFile, Error* e) const;

  // The archive object of a revision record (not yet opened).
  std::unique_ptr<Lbr> ForRevision(const DbRecord& rev, Error* e) const;
  // The same with keyword expansion for that revision when its type has
  // keywords (author: the user of the revision's change).
  std::unique_ptr<Lbr> ForReading(const DbRecord& rev, const StrPtr& author, Error* e) const;
  // The digest of a revision as a workspace holds it: for a type with
  // keywords, of its content with them expanded (author: the user of its
  // change, looked up in changeT, which the caller has locked); for any
  // other type the stored digest.  False (with e set) when the archive
  // cannot be read.
  bool WorkspaceDigest(DbTable* changeT, const DbRecord& rev, unsigned char out[16],
                       Error* e) const;
  // The archive a new revision of depotFile is written to.
  std::unique_ptr<Lbr> ForNewRevision(const StrPtr& depotFile, int kind, int rev,
                                      Error* e) const;
  // The REafile of a new revision (see above).
  static StrBuf NewArchiveFile(const StrPtr& depotFile, int kind, int rev);

  // Whether depotFile, a name about to enter the depot (a file opened for
  // add, a branch target), can be given revisions: the identifier rules
  // for a path (no more than 1024 bytes, no non-printable byte, no empty,
  // "." or ".." component), no backslash, and an archive path that stays
  // within the limits above even with the longest ending an archive kind
  // adds to it (",h", a revision number, ".gz").  False with the reason in
  // e.  A file whose depot has no archives here (none, or remote) passes:
  // the open refuses it for that.
  bool CheckNewName(const StrPtr& depotFile, Error* e) const;

 private:
  struct Depot {
    StrBuf name;
    int type = 0;
    MapTable map;  // //name/... -> root-relative archive path
    bool usable = false;
  };
  const Depot* DepotOf(const StrPtr& depotFile) const;
  std::vector<Depot> depots_;
  DmRemoteDepots* remote_ = nullptr;
};

// The author a revision's keywords name: the user of its change (changeT
// locked by the caller); empty when the change is not found.
StrBuf DmRevisionAuthor(DbTable* changeT, const DbRecord& rev, Error* e);

// True when path is a plain relative path below the server root (the
// rules above).
bool DmIsSafeArchivePath(const StrPtr& path);

// Whether archive locations may be absolute (a depot Map of "/x/..."): off
// unless the administrator allows it (kxd's absolutemaps limit, set once at
// start-up).  An absolute path is then checked like a relative one after
// its leading "/".
void DmAllowAbsoluteArchives(bool allow);
bool DmAbsoluteArchivesAllowed();
// "1.<rev>".
StrBuf DmArchiveRev(int rev);
