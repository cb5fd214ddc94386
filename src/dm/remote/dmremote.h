// DmRemoteDepots: the depots of type remote as one command sees them, and
// the reading of their revisions and contents from the servers that hold
// them.  A command that reads the depot makes one, loads it before taking
// the locks of its scans, and hands it to the scans (DmRevTables) and to
// its archives (DmArchives); connections are opened on first use, one per
// remote depot, and closed when the object goes.
//
// A remote depot's form gives its Address (the other server, host:port)
// and its Map, a depot path on the other server ending in "/..."
// ("//depot/..." reads the other server's whole depot "depot").  Local
// depot paths //name/rest stand for the remote paths <map>rest, and back.
// Rows whose path is not a plain depot path below the Map (no empty, "."
// or ".." component, no wildcard, "@", "#" or control character) are a
// damaged answer.
//
// DmRemotePipe (a query pipe over one table of a remote depot) asks for
// the rows from a start key.  A remote above level 7 answers completely in
// one request.  With a remote of level 7 or less the answer comes in pages:
// when the rows received are used up, the last row's key becomes the start
// key of the next request, whose first row (the repeated last one) is
// skipped, and an answer of fewer than two rows ends the pipe; and such a
// remote whose case handling differs from this server's is refused ("Remote
// depot access is not supported between UNIX and NT prior to 99.2.").
//
// DmRemoteLbr (the archive of a revision of a remote depot): Open for
// reading fetches the revision's content into a temporary binary file
// (delete-on-close, in the temporary directory), then reads from it; Close
// discards it.  Open for writing fails with "%path% - can't checkin remote
// file!" and Delete with "%path% - can't delete remote file!".
//
// Failures: a failed table request ends with "Remote depot '%depot%'
// database access failed." after the reason, a failed content request with
// "Remote depot '%depot%' archive access failed."; the command stops.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/pipe.h"
#include "dm/remote/dmremoteconn.h"
#include "lbr/lbr.h"
#include "map/maptable.h"

class DbEnv;
class DbTable;
class DmCommand;

struct DmRemoteDepot {
  StrBuf name;        // the local depot name
  StrBuf address;     // DPextra
  StrBuf localRoot;   // "//name/"
  StrBuf remoteRoot;  // the Map without its trailing "..."
  bool usable = false;  // the Map is a depot path ending in "/..."

  // Remote path of a local depot path in this depot (false: not in it).
  bool ToRemote(const StrPtr& local, StrBuf* remote) const;
  // Local path of a remote row's path; false when it is not a plain path
  // below the Map.
  bool ToLocal(const StrPtr& remote, StrBuf* local) const;
};

class DmRemoteDepots {
 public:
  DmRemoteDepots();
  ~DmRemoteDepots();
  DmRemoteDepots(const DmRemoteDepots&) = delete;
  DmRemoteDepots& operator=(const DmRemoteDepots&) = delete;

  // Reads db.depot under a read lock of its own.
  void Load(DbEnv* env, const DmRemoteSelf& self, Error* e);
  bool Any() const { return !depots_.empty(); }

  // The remote depot a local depot path lies in, or null.
  const DmRemoteDepot* DepotOf(const StrPtr& depotPath) const;
  // The remote depots, in name order.
  const std::vector<DmRemoteDepot>& Depots() const { return depots_; }

  // Visits the db.rev rows of depot d at or below the local path prefix
  // (the whole depot when the prefix is shorter than its root), their
  // REdfile turned into the local path, in key order, until visit returns
  // false.  REafile, REarev and REatype stay the remote's.
  void ScanRevs(const DmRemoteDepot& d, const StrPtr& localPrefix,
                const std::function<bool(DbRecord&)>& visit, Error* e);
  // The remote's db.change row of change n (false: none) and, when desc is
  // given, its description.
  bool Change(const DmRemoteDepot& d, long long n, DbRecord* change, StrBuf* desc, Error* e);
  // The archive of a revision record of a remote depot (REdfile local).
  std::unique_ptr<Lbr> Archive(const DbRecord& rev, Error* e);

  // The connection to depot d, opened on first use; null with e set.
  DmRemoteConnection* Connection(const DmRemoteDepot& d, Error* e);

 private:
  std::vector<DmRemoteDepot> depots_;
  std::map<std::string, std::unique_ptr<DmRemoteConnection>> conns_;
  DmRemoteSelf self_;
};

// What the running command's server is (for refusing addresses that lead
// back to it).
DmRemoteSelf DmRemoteSelfOf(DmCommand* cmd);

class DmRemotePipe : public DbPipe {
 public:
  // Rows of table t (by its name) of the remote depot, from start's key;
  // with prefix, while the first key field begins with the start's.
  DmRemotePipe(DmRemoteConnection* conn, const StrPtr& depot, const DbTableSchema& t,
               const DbRecord& start, bool prefix);
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override;
  const DbKeyDesc* Key() const override { return &table_.key; }

 private:
  bool Fetch(Error* e);

  DmRemoteConnection* conn_;
  StrBuf depot_;
  const DbTableSchema& table_;
  DbRecord start_;
  bool prefix_;
  std::vector<DbRecord> rows_;
  size_t next_ = 0;
  bool fetched_ = false;
  bool more_ = false;  // a paged answer may continue
  bool ended_ = false;
};

class DmRemoteLbr : public Lbr {
 public:
  // conn may be null (a depot that is only written to: every write fails).
  DmRemoteLbr(DmRemoteConnection* conn, const StrPtr& depot, const StrPtr& depotPath,
              const StrPtr& lbrFile, const StrPtr& lbrRev, int lbrType,
              const StrPtr& remoteFile, int rev, long long size);
  ~DmRemoteLbr() override;

  void Open(bool forWrite, Error* e) override;
  void Write(const char*, int, Error*) override {}
  int Read(char* buf, int maxLen, Error* e) override;
  void Close(Error* e) override;
  void Commit(Error*) override {}
  void Delete(Error* e) override;

  // The local depot path and the revision this archive stands for.
  const StrBuf& DepotPath() const { return path_; }
  int Revision() const { return rev_; }

 private:
  DmRemoteConnection* conn_;
  StrBuf depot_;
  StrBuf path_;
  int lbrType_;
  StrBuf remoteFile_;
  int rev_;
  long long size_;
  std::unique_ptr<FileSys> temp_;
};
