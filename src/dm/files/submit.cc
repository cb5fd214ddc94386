// submit: a pending changelist becomes a submitted one, all its files new
// revisions or none.
//
// The exchange with the client:
//   user-submit       gathers the changelist (-c N, or the default
//                     changelist through the change form: client-EditData
//                     or client-InputData with -i, to dm-SubmitChange; -d
//                     gives the description directly)
//   (server)          creates the pending changelist for the default case
//                     (of the caller's default-changelist files), takes
//                     the changelist for this process (one submit of it at
//                     a time), locks its files (db.locks), checks that none is out
//                     of date or was added/deleted since it was opened,
//                     runs the change-submit triggers
//   client-SendFile   per file with content ("type" its client type code,
//                     by which the client reads text back with LF line
//                     ends): the client calls dm-LbrOpen,
//                     lbr-WriteFile per block and dm-SubmitFile (or
//                     lbr-ForsakeFile when it cannot read the file); the
//                     content goes into the archive kind the file type
//                     selects under the revision the file will get (with
//                     -t the type is first sensed again from the content's
//                     first 64 KB, held back until then)
//   client-Ack        to dm-CommitSubmit (protected), carrying checkSum
//   dm-CommitSubmit   re-loads and re-checks the file list, runs the
//                     change-content triggers, handles unchanged files;
//                     under the commit's locks checks that every file is
//                     still locked for this changelist at the head it
//                     follows, renames the archive temporaries, and commits
//                     every table in one transaction: db.rev and its
//                     indexes (db.revcx, db.revhx, db.revdx), db.have,
//                     db.change and db.changex, db.desc, db.fix and the fixed
//                     jobs, the removal of db.working and db.locks rows,
//                     the renumbering of the changelist when the counter
//                     moved; the journal is forced to disk before
//                     "submitted" is reported; the workspace then follows
//                     (keyword files re-sent, deleted files removed, the
//                     rest read-only unless they stay writable), and the
//                     change-commit triggers run.
//
// Archive writes before the commit only ever create revisions no db.rev row
// names yet (the file is locked, so its next revision number is ours).
// Every archive file written for the submit waits under a temporary name
// beside its final one until the commit: under the commit's locks, once
// every file is known to be still locked by this workspace at the head it
// follows, the flush syncs the temporaries, renames them into place and
// syncs their directories, and only then are the tables written.  So a
// submit that fails, is cut short or never commits leaves every archive as
// it was (its temporaries removed), and an archive that holds committed
// revisions (an RCS file) is never replaced by content a crash could still
// lose.  (A revision kept as a row of the small-file table, +T, is stored
// as it arrives, once the file's lock and head are checked again under
// read locks of db.locks and db.rev.)  A keyword file's digest and size
// are those of what its archive takes (keywords contracted), digested on
// the way in.  Files kept only as a head revision (+S) get an archive file
// per revision too; the commit marks the previous head purged and its file
// is removed only after the commit, so a crash at any point leaves the
// committed head readable.
//
// The server keeps the file list in the connection's handle table
// ("submit"); the client's call-backs name files only by their number in
// it and the commit by its handle, so a forged call-back can neither add a
// file nor write outside the archives the server chose.

#include <algorithm>
#include <cstring>
#include <ctype.h>
#include <map>

#include <memory>

#include "dm/dmsendrow.h"
#include "dm/forms/dmchange.h"
#include "dm/forms/dmjob.h"
#include "dm/dmfix.h"
#include "dm/dmindexes.h"
#include "dm/dmrow.h"
#include "dm/dmtext.h"
#include "dm/forms/dmspecmgr.h"
#include "dm/forms/dmformcmd.h"
#include "dm/dmtrigger.h"
#include "dm/files/dmchangearg.h"
#include "dm/files/dmarchive.h"
#include "dm/files/dmintegrecord.h"
#include "dm/files/dmopened.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/msgfiles.h"
#include "dm/files/msginteg.h"
#include "dm/files/msgopen.h"
#include "dm/files/opencmds.h"
#include "dm/msgdm.h"
#include "lbr/filetype.h"
#include "lbr/lbr.h"
#include "lbr/lbrkeyed.h"
#include "lbr/msglbr.h"
#include "rpc/rpc.h"
#include "support/lastchance.h"
#include "support/md5.h"
#include "sys/bytelock.h"
#include "sys/syncbatch.h"
#include "sys/serverproc.h"

namespace {

const char kSubmitHandle[] = "submit";
// Under the server root: byte N is locked while changelist N is submitted.
const char kSubmittingFile[] = "submitting.lock";

// Submit options (the client's SubmitOptions or -f, and -r, -t).
struct SubmitOptions {
  int unchanged = 0;  // 0 submit, 1 revert, 2 leave
  bool reopen = false;
  bool retype = false;  // -t
  bool jobStatus = false;  // -s: the form's Jobs lines carry each job's status
};

// The options as the change form's call-back carries them ("state", bound
// by the call-back digest): the flags of the command line are gone by then.
constexpr int kStateReopen = 1;
constexpr int kStateUnchangedUnit = 2;  // unchanged * 2, below kStateRetype
constexpr int kStateRetype = 8;
constexpr int kStateJobStatus = 16;

int CallBackState(const SubmitOptions& o) {
  return o.unchanged * kStateUnchangedUnit + (o.reopen ? kStateReopen : 0) +
         (o.retype ? kStateRetype : 0) + (o.jobStatus ? kStateJobStatus : 0);
}

SubmitOptions OptionsOfState(int state) {
  SubmitOptions o;
  o.unchanged = (state % kStateRetype) / kStateUnchangedUnit % 3;
  o.reopen = (state & kStateReopen) != 0;
  o.retype = (state & kStateRetype) != 0;
  o.jobStatus = (state & kStateJobStatus) != 0;
  return o;
}

bool ParseSubmitOption(const StrPtr& text, SubmitOptions* o) {
  static const char* const names[] = {"submitunchanged", "revertunchanged", "leaveunchanged"};
  std::string t(text.Text(), text.Length());
  o->reopen = false;
  const std::string suffix = "+reopen";
  if (t.size() > suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0) {
    o->reopen = true;
    t.resize(t.size() - suffix.size());
  }
  for (int i = 0; i < 3; i++)
    if (t == names[i]) {
      o->unchanged = i;
      return true;
    }
  return false;
}

struct SubmitFile {
  StrBuf depotFile, clientFile, localPath;
  int action = 0;
  FileType type = 0;
  int rev = 0;       // the revision it becomes
  int headRev = 0;   // the head it follows
  int haveRev = 0;
  int kind = LBR_RCS;  // archive kind
  bool content = false;
  bool received = false;
  bool failed = false;
  StrBuf digest;
  // The digest of the content a resolve produced, when the integration
  // history will claim that content (theirs, a clean merge): what arrives
  // must still be it.
  StrBuf resolvedDigest;
  long long size = 0;
  long long modTime = 0;
  // The upload in progress (the client may interleave several).
  std::unique_ptr<Lbr> upload;
  std::unique_ptr<Md5> md5;
  long long uploadSize = 0;
  // What the archive takes of it (keywords contracted), digested as it
  // goes in: the revision's digest and size for a keyword file.
  std::unique_ptr<Md5> storedMd5;
  long long storedSize = 0;
  bool done = false;  // its transfer ended (confirmed or refused)
  // Integrated files: a branch without changes of its own becomes a lazy
  // copy of its source revision (no content moves); one made with -v has
  // no client copy.
  bool virt = false;
  bool lazy = false;
  DbRecord lazySource;
  // A file resolved by taking its source's content ("copy from") may
  // become a lazy copy too: its content is held back as it arrives (up to
  // kCopyHoldBytes) and goes into an archive only if it is not the source
  // revision's.
  bool copyCandidate = false;
  // A branch whose workspace copy is sent to see whether it is still the
  // source's: when it is not, the history records "add from".
  bool branchCandidate = false;
  // What the workspace copy of lazySource is when unchanged: its digest
  // (hexadecimal) and size (-1: not known, keywords expanded in it).
  StrBuf lazyDigest;
  long long lazySize = -1;
  // A branch stored with content of its own: whether that content is not
  // its source's (the history then says "add from"; set on arrival).
  bool branchSource = false;
  bool branchDiffers = false;
  // -t: the type is sensed again from the content; the first kSenseBytes
  // (fewer once kHeldTotal is reached) are held back until it is known
  // (the archive kind depends on it).
  bool retype = false;
  bool typeKnown = false;
  StrBuf held;
  // A symbolic link's target as it arrived (kLinkTextBytes at most;
  // linkTooLong past that).
  StrBuf linkText;
  bool linkTooLong = false;
};

// The digest of a revision row, as the client writes digests.
StrBuf DigestHexOf(const DbRecord& rev) {
  unsigned char d[16];
  std::copy(rev.Octets(REdigest), rev.Octets(REdigest) + 16, d);
  return Md5HexOf(d);
}

// The most content held back for a possible lazy copy; beyond it (or
// beyond kHeldTotal over all files) the file is written to its archive as
// it arrives.
constexpr int kCopyHoldBytes = 4 << 20;

// How much content decides whether a file is text or binary (a NUL byte
// in it makes it binary), as when a file is first added.
constexpr int kSenseBytes = 65536;

// The type a file submitted with -t gets: text and binary content switch
// the type's kind, its modifiers stay; the kind's usual storage (deltas
// for text, a compressed copy for binary) follows the kind, other storage
// stays.  Other kinds are kept.
FileType Retyped(FileType t, const StrPtr& content) {
  int n = std::min(content.Length(), kSenseBytes);
  bool binary = memchr(content.Text(), 0, (size_t)n) != nullptr;
  FileType kind = t & FT_KIND_MASK, storage = t & FT_STORAGE_MASK;
  auto with = [&](FileType newKind, FileType from, FileType to) {
    FileType r = (t & ~(FileType)FT_KIND_MASK) | newKind;
    if (storage == from) r = (r & ~(FileType)FT_STORAGE_MASK) | to;
    return r;
  };
  if (binary && (kind == FT_KIND_TEXT || kind == FT_KIND_UNICODE))
    return with(FT_KIND_BINARY, FT_STORE_RCS, FT_STORE_COMPRESS);
  if (!binary && kind == FT_KIND_BINARY) return with(FT_KIND_TEXT, FT_STORE_COMPRESS, FT_STORE_RCS);
  return t;
}

class SubmitState : public LastChance {
 public:
  long long change = 0;
  StrBuf user, client, clientRoot, checkSum;
  bool allWrite = false;  // the workspace keeps its files writable
  // The changelist is this process's to submit while the state lives: a
  // second submit of it at the same time would write the same archives.
  SysByteLock submitting;
  int lineEnd = 0;        // the workspace's line-end option
  SubmitOptions opts;
  std::vector<SubmitFile> files;
  DmArchives archives;
  // The archive files written, made durable together before the commit.
  SysSyncBatch toSync;
  std::unique_ptr<RhTrigger> triggers;
  // While the requests go out, call-backs are served in between: the
  // commit (which ends the state) must wait until they all went.
  bool sending = false;
  bool asked = false;  // the commit call-back was requested
  // Bytes held back over all files (a client may interleave transfers):
  // past kHeldTotal the file being written stops holding.
  long long heldBytes = 0;
};

// The most held back over all files of one submit.
constexpr long long kHeldTotal = 64 << 20;

// The longest symbolic link target checked at the commit.
constexpr int kLinkTextBytes = 4096;

// Symbolic links of one changelist that lead out of the workspace
// together: a link "a -> ." and a link "a/l -> ../x" each stay inside on
// their own, but kx would make the second in the root itself, pointing
// beside the workspace.  Each link's directory (its client path within
// the workspace) is resolved through the other links of the changelist,
// then its target's leading ".." must not climb above the workspace.  A
// link through which nothing resolves this way (an absolute target, or a
// ".." after a name, which kx refuses anyway) is not followed.  The first
// link found that leads out sets e (naming the link it went through).
bool LinksStayInside(const SubmitState* st, Error* e) {
  // Client paths below the workspace ("a/l" for //client/a/l) and targets
  // of the links, as components.
  auto split = [](const std::string& s) {
    std::vector<std::string> parts;
    for (size_t i = 0; i <= s.size();) {
      size_t j = s.find('/', i);
      if (j == std::string::npos) j = s.size();
      std::string p = s.substr(i, j - i);
      if (!p.empty() && p != ".") parts.push_back(p);
      i = j + 1;
    }
    return parts;
  };
  struct Link {
    std::vector<std::string> at;     // the link's own path, split
    int ups = 0;                     // leading ".." of the target
    std::vector<std::string> names;  // the target's names after them
    bool followable = false;
    const SubmitFile* file = nullptr;
  };
  std::map<std::string, Link> links;  // by client path below the workspace
  StrBuf prefix;
  prefix << "//" << st->client << "/";
  for (const SubmitFile& sf : st->files) {
    if ((sf.type & FT_KIND_MASK) != FT_KIND_SYMLINK || DmActionIsDeleted(sf.action) ||
        !sf.received || sf.lazy || sf.linkTooLong)
      continue;
    std::string cfile(sf.clientFile.Text(), (size_t)sf.clientFile.Length());
    if (cfile.compare(0, (size_t)prefix.Length(), prefix.Text()) != 0) continue;
    std::string rel = cfile.substr((size_t)prefix.Length());
    std::string target(sf.linkText.Text(), (size_t)sf.linkText.Length());
    target = target.substr(0, target.find('\n'));
    Link l;
    l.at = split(rel);
    l.file = &sf;
    l.followable = !target.empty() && target[0] != '/';
    for (const std::string& part : split(target)) {
      if (part == "..") {
        if (!l.names.empty()) l.followable = false;
        l.ups++;
      } else {
        l.names.push_back(part);
      }
    }
    if (!l.at.empty()) links[rel] = std::move(l);
  }
  auto join = [](const std::vector<std::string>& parts, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && i < parts.size(); i++) s += (i ? "/" : "") + parts[i];
    return s;
  };
  for (auto& [rel, l] : links) {
    if (!l.followable) continue;
    // The directory the link is made in, with the links on its way
    // followed (a bounded number of times: links may form a loop).
    std::vector<std::string> dir(l.at.begin(), l.at.end() - 1);
    const Link* through = nullptr;
    bool out = false;
    for (int hops = 0; hops < 40 && !out;) {
      bool followed = false;
      for (size_t n = 1; n <= dir.size(); n++) {
        auto it = links.find(join(dir, n));
        if (it == links.end() || !it->second.followable || &it->second == &l) continue;
        const Link& via = it->second;
        std::vector<std::string> base(dir.begin(), dir.begin() + (long)n - 1);
        if (via.ups > (int)base.size()) {
          out = true;  // the link on the way leads out itself
        } else {
          base.resize(base.size() - (size_t)via.ups);
          base.insert(base.end(), via.names.begin(), via.names.end());
          base.insert(base.end(), dir.begin() + (long)n, dir.end());
          dir = base;
        }
        through = &via;
        followed = true;
        hops++;
        break;
      }
      if (!followed) break;
    }
    if (through && (out || l.ups > (int)dir.size())) {
      std::string target(l.file->linkText.Text(), (size_t)l.file->linkText.Length());
      target = target.substr(0, target.find('\n'));
      e->Set(MsgOpen::LinksLeaveWorkspace)
          << l.file->clientFile << target.c_str() << through->file->clientFile;
      return false;
    }
  }
  return true;
}

void Hold(SubmitState* st, SubmitFile& sf, const StrPtr& data) {
  sf.held.Append(data.Text(), data.Length());
  st->heldBytes += data.Length();
}

void DropHeld(SubmitState* st, SubmitFile& sf) {
  st->heldBytes -= sf.held.Length();
  sf.held.Clear();
}

StrBuf RevText(int rev) {
  StrBuf s("#");
  s.AppendInt(rev);
  return s;
}

// The checkSum of a changelist's file list: a digest over every opened
// file's client name, action, type and have and working revisions, in key
// order.  It changes when a file is opened into or reverted out of the
// changelist, or reverted and opened again at another revision.
StrBuf CheckSumOf(const std::vector<DbRecord>& rows) {
  Md5 c;
  for (const DbRecord& r : rows) {
    StrBuf line(r.Str(WOcfile));
    line << " " << r.Int(WOaction) << " " << r.Int(WOtype) << " " << r.Int(WOhrev) << " "
         << r.Int(WOwrev) << "\n";
    c.Update(line.Text(), line.Length());
  }
  unsigned char d[16];
  c.Final(d);
  return Md5HexOf(d);
}

// The changelist's opened files (db.working rows of the client with
// WOchange n).
void ChangeFiles(DbTable* workT, const StrPtr& client, long long n, std::vector<DbRecord>* out,
                 Error* e) {
  std::vector<DbRecord> all;
  DmClientOpened(workT, client, &all, e);
  for (DbRecord& r : all)
    if (r.Int(WOchange) == n) out->push_back(r);
}

SubmitState* StateOf(DmCommand* cmd) {
  HandleTable* h = cmd->Handles();
  if (!h) return nullptr;
  Error none;
  return dynamic_cast<SubmitState*>(h->Get(StrRef(kSubmitHandle), &none));
}

// Ends a failed submit: the changelist stays pending (its files open and
// locked).
void Abort(SubmitState* st, Error* e) {
  st->toSync.Discard();  // archives not yet renamed keep their content
  e->Set(MsgOpen::SubmitAborted) << st->change;
}

// Step 7: once every file with content was received or refused, the
// client is asked to call back dm-CommitSubmit.  The client may serve
// several transfers at once (and a request that arrives meanwhile), so the
// request goes out only after the last transfer ended, never before.
void MaybeAskCommit(DmCommand* cmd, SubmitState* s) {
  if (s->sending || s->asked) return;
  for (const SubmitFile& sf : s->files)
    if (sf.content && !sf.done) return;
  s->asked = true;
  Rpc* rpc = cmd->GetRpc();
  rpc->SetVar("handle", kSubmitHandle);
  rpc->SetVar("checkSum", s->checkSum);
  rpc->SetVar("changeNo", (long long)s->change);
  rpc->SetVar("confirm", "dm-CommitSubmit");
  rpc->SetVar("decline", "dm-AbortCommand");
  cmd->ProtectCallBack("dm-CommitSubmit", -1);
  rpc->Invoke("client-Ack");
}

// Creates a pending changelist for the default-changelist files listed
// (all of them when `files` is null), with this description.
long long NewChange(DmCommand* cmd, const StrPtr& description, const std::vector<StrBuf>* files,
                    Error* e) {
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return 0;
  ChangeMgr mgr(&ctx);
  StrBufDict form;
  mgr.GetSpec(e);
  if (e->Test()) return 0;
  mgr.Output(StrRef("new"), false, &form, e);
  if (e->Test()) return 0;
  form.ReplaceVar("Description", description);
  if (files) {
    // Keep only the listed files.
    StrBufDict kept;
    StrRef n, v;
    for (int i = 0; form.GetVar(i, n, v); i++)
      if (std::string(n.Text(), n.Length()).rfind("Files", 0) != 0) kept.SetVar(n, v);
    for (size_t i = 0; i < files->size(); i++) kept.SetVar("Files", (int)i, (*files)[i]);
    form.CopyVars(kept);
  }
  StrBuf text;
  {
    SpecDataTable data(&form);
    mgr.GetSpec(e).Format(&data, &text);
  }
  Error msg;
  mgr.InputText(text, &msg, e);
  if (e->Test()) return 0;
  DmReportAfterTheFact(cmd, mgr);  // the changelist stands; the submit goes on
  const StrPtr* c = msg.GetDict()->GetVar("change");
  if (!c) return 0;
  const char* p = c->Text();
  while (*p && (*p < '0' || *p > '9')) p++;
  return StrRef(p).Atoi64();
}

// `created`: the changelist was made from the default one by this submit.
void Prepare(DmCommand* cmd, long long change, bool created, const SubmitOptions& opts, Error* e);

}  // namespace

void DmCmdSubmit(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  DmCaller& caller = cmd->Caller();
  DmWorkMap wm;
  wm.Load(env, caller, "write", e);
  if (e->Test()) return;
  SubmitOptions opts;
  int bits = (wm.Client().options >> 12) & 15;
  opts.unchanged = (bits % 6) / 2;
  opts.reopen = bits % 2;
  if (const StrPtr* o = f.Get('f')) {
    if (!ParseSubmitOption(*o, &opts)) {
      e->Set(MsgOpen::BadSubmitOption) << *o;
      return;
    }
  }
  if (f.Has('r')) opts.reopen = true;
  opts.retype = f.Has('t');
  opts.jobStatus = f.Has('s');

  if (const StrPtr* c = f.Get('c')) {
    // A numbered changelist: the default one is submitted without -c.
    long long n = 0;
    if (!DmParseChangeArg(*c, &n, e)) return;
    if (n == 0) {
      e->Set(MsgOpen::NoSuchChange) << *c;
      return;
    }
    DbLockSet ls(env);
    DbTable* changeT = ls.Request("db.change", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    if (!DmCheckPendingChange(changeT, n, caller.client, caller.user, false, e)) return;
    ls.Release(e);
    Prepare(cmd, n, false, opts, e);
    return;
  }

  // The caller's files of the default changelist, optionally limited by
  // one file pattern.  (Another user of the workspace submits their own.)
  if (DmArgCount(f) > 1) {
    e->Set(MsgDm::IllegalUsage);
    return;
  }
  std::vector<StrBuf> files;
  {
    DbLockSet ls(env);
    DbTable* workT = ls.Request("db.working", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    std::vector<DbRecord> rows;
    ChangeFiles(workT, caller.client, 0, &rows, e);
    DmArgMap am;
    bool limited = DmArgCount(f) > 0;
    if (limited) {
      StrBuf arg(f.Arg(0));
      if (!wm.Narrow(&arg, true, &am, e)) return;
    }
    for (DbRecord& r : rows)
      if (r.Str(WOuser).Compare(caller.user) == 0 &&
          (!limited || am.limit.Check(0, r.Str(WOdfile))))
        files.emplace_back(r.Str(WOdfile));
  }
  if (e->Test()) return;
  if (files.empty()) {
    e->Set(MsgOpen::NoDefaultFiles);
    return;
  }
  if (const StrPtr* d = f.Get('d')) {
    // No form to point into: an empty description is said as such.
    bool blank = true;
    for (int k = 0; k < d->Length(); k++)
      if (!isspace((unsigned char)(*d)[k])) blank = false;
    if (blank) {
      e->Set(MsgOpen::DescMissing);
      return;
    }
    StrBuf desc(*d);
    if (desc.Length() == 0 || desc[desc.Length() - 1] != '\n') desc.Append("\n");
    long long n = NewChange(cmd, desc, &files, e);
    if (e->Test() || n <= 0) return;
    Prepare(cmd, n, true, opts, e);
    return;
  }
  // The form: the user edits it (or supplies it with -i); the command goes
  // on in dm-SubmitChange.  The options travel with it, bound by the
  // call-back digest.
  Rpc* rpc = cmd->GetRpc();
  int state = CallBackState(opts);
  if (f.Has('i')) {
    rpc->SetVar("confirm", "dm-SubmitChange");
    cmd->ProtectCallBack("dm-SubmitChange", state);
    rpc->Invoke("client-InputData");
    cmd->AwaitCallBack();
    return;
  }
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  ChangeMgr mgr(&ctx, opts.jobStatus ? "changex" : "change");
  StrBufDict form;
  mgr.GetSpec(e);
  if (e->Test()) return;
  mgr.Output(StrRef("new"), true, &form, e);
  if (e->Test()) return;
  StrBufDict kept;
  StrRef n, v;
  for (int i = 0; form.GetVar(i, n, v); i++)
    if (std::string(n.Text(), n.Length()).rfind("Files", 0) != 0) kept.SetVar(n, v);
  for (size_t i = 0; i < files.size(); i++) kept.SetVar("Files", (int)i, files[i]);
  StrBuf text;
  {
    SpecDataTable data(&kept);
    mgr.GetSpec(e).Format(&data, &text);
  }
  if (!mgr.FireFormOut(StrRef("new"), &text, e)) return;
  StrBuf def;
  mgr.GetSpec(e).Encode(&def);
  rpc->SetVar("data", text);
  rpc->SetVar("specdef", def);
  rpc->SetVar("confirm", "dm-SubmitChange");
  rpc->SetVar("decline", "dm-AbortCommand");
  cmd->ProtectCallBack("dm-SubmitChange", state);
  rpc->Invoke("client-EditData");
  cmd->AwaitCallBack();
}

void DmCmdSubmitChange(DmCommand* cmd, Error* e) {
  Rpc* rpc = cmd->GetRpc();
  const StrPtr* data = rpc->GetVar("data");
  const StrPtr* state = rpc->GetVar("state");
  if (!data || !state) {
    e->Set(MsgDm::IllegalUsage);
    return;
  }
  SubmitOptions opts = OptionsOfState(state->Atoi());
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  ChangeMgr mgr(&ctx, opts.jobStatus ? "changex" : "change");
  Error msg;
  // The form is read where it arrived (no copy: it may be very large).
  mgr.InputText(*data, &msg, e);
  if (e->Test()) return;
  DmReportAfterTheFact(cmd, mgr);  // the changelist stands; the submit goes on
  const StrPtr* c = msg.GetDict()->GetVar("change");
  long long n = 0;
  if (c) {
    const char* p = c->Text();
    while (*p && (*p < '0' || *p > '9')) p++;
    n = StrRef(p).Atoi64();
  }
  if (n <= 0) {
    e->Set(MsgOpen::NoFilesToSubmit);
    return;
  }
  Prepare(cmd, n, true, opts, e);
}

namespace {

// Steps after the changelist is known: lock, check, change-submit
// triggers, then ask for the content.
void Prepare(DmCommand* cmd, long long change, bool created, const SubmitOptions& opts, Error* e) {
  // A refusal before the content moves leaves the files in the changelist
  // this submit made of the default one: the user is told its number.
  auto stillPending = [&] {
    if (created) e->Set(MsgOpen::StillPending) << change << DmChangeText(change);
  };
  DbEnv* env = DbProcessEnv();
  DmCaller& caller = cmd->Caller();
  auto st = std::make_unique<SubmitState>();
  st->change = change;
  st->user = caller.user;
  st->client = caller.client;
  st->opts = opts;
  bool busy = false;
  if (!st->submitting.TryLock(StrRef(kSubmittingFile), change, &busy, e)) {
    if (busy) e->Set(MsgOpen::BeingSubmitted) << change;
    return;
  }
  Error submitMsg;
  submitMsg.Set(MsgOpen::Submitting) << change;
  DmSendRow(cmd, &submitMsg);

  DmWorkMap wm;
  wm.Load(env, caller, "write", e);
  if (e->Test()) return;
  st->clientRoot = wm.Client().root;
  st->allWrite = wm.Client().AllWrite();
  st->lineEnd = wm.Client().LineEnd();
  st->archives.Load(env, e);
  if (e->Test()) return;

  std::vector<DbRecord> rows;
  {
    DbLockSet ls(env);
    DbTable* resolveT = ls.Request("db.resolve", DB_READ, e);
    DbTable* locksT = ls.Request("db.locks", DB_WRITE, e);
    DbTable* revT = ls.Request("db.rev", DB_READ, e);
    DbTable* workT = ls.Request("db.working", DB_WRITE, e);
    if (e->Test() || !ls.Acquire(e)) return;
    ChangeFiles(workT, caller.client, change, &rows, e);
    if (e->Test()) return;
    if (rows.empty()) {
      e->Set(MsgOpen::NoFilesToSubmit);
      return;
    }
    const DbRecordDesc& ld = locksT->Desc();
    // Step 3: every file locked by us, none by another workspace.
    bool lockedElsewhere = false;
    for (DbRecord& r : rows) {
      const StrPtr& dfile = r.Str(WOdfile);
      DmScanPrefix(locksT, dfile,
                   [&](DbRecord& l) {
                     if (l.Str(LOdfile).Compare(dfile) != 0) return false;
                     if (l.Str(LOclient).Compare(caller.client) != 0) {
                       Error m;
                       m.Set(MsgOpen::SubmitLockedBy) << dfile << l.Str(LOuser) << l.Str(LOclient);
                       e->Merge(m);
                       lockedElsewhere = true;
                     }
                     return true;
                   },
                   e);
    }
    if (lockedElsewhere) {
      Abort(st.get(), e);
      return;
    }
    // Locking needs write access to every file of the changelist.
    for (DbRecord& r : rows)
      if (!wm.Permitted(r.Str(WOdfile))) e->Set(MsgOpen::NoLockPermission) << r.Str(WOdfile);
    if (e->Test()) {
      Abort(st.get(), e);
      return;
    }
    // A depot of type remote is never written here: its files can be
    // neither checked in nor deleted (the first one ends the submit).
    for (DbRecord& r : rows)
      if (st->archives.IsRemote(r.Str(WOdfile))) {
        e->Set((int)r.Int(WOaction) == DM_ACT_DELETE ? MsgLbr::RemoteDelete : MsgLbr::RemoteCheckin)
            << r.Str(WOdfile);
        Abort(st.get(), e);
        return;
      }
    for (DbRecord& r : rows) {
      DbRecord l(&ld);
      l.SetStr(LOdfile, r.Str(WOdfile));
      l.SetStr(LOclient, caller.client);
      l.SetStr(LOuser, r.Str(WOuser));
      l.SetInt(LOaction, r.Int(WOaction));
      l.SetInt(LOislocked, 1);
      l.SetInt(LOchange, change);
      locksT->Put(l, e);
      if (!r.Int(WOislocked)) {
        r.SetInt(WOislocked, 1);
        workT->Put(r, e);
      }
    }
    if (e->Test()) return;
    // Step 4: unresolved integrations; out of date, added or deleted
    // since opened.
    bool outOfDate = false, unresolved = false;
    for (DbRecord& r : rows) {
      SubmitFile sf;
      sf.depotFile = r.Str(WOdfile);
      sf.clientFile = r.Str(WOcfile);
      sf.localPath = wm.LocalPath(sf.clientFile);
      sf.action = (int)r.Int(WOaction);
      sf.type = (FileType)r.Int(WOtype);
      sf.haveRev = (int)r.Int(WOhrev);
      if (r.Int(WOtampered)) {
        unsigned char d[16];
        std::copy(r.Octets(WOdigest), r.Octets(WOdigest) + 16, d);
        sf.resolvedDigest = Md5HexOf(d);
      }
      sf.virt = r.Int(WOvirtual) != 0;
      std::vector<DbRecord> integs;
      DmIntegPendingOf(resolveT, sf.clientFile, &integs, e);
      if (e->Test()) return;
      Error must;
      for (const DbRecord& p : integs) {
        if (p.Int(RSres)) continue;
        if (!must.IsSet()) must.Set(MsgOpen::MustResolve) << sf.depotFile;
        // A file's own later revisions to merge into it name the file once.
        Error m;
        StrBuf range = DmIntegRevRange((int)p.Int(RSsfrev), (int)p.Int(RSefrev));
        if (p.Str(RSffile).Compare(sf.depotFile) == 0)
          m.Set(MsgInteg::MustResolveRev) << sf.depotFile << range;
        else
          m.Set(MsgInteg::MustResolveFrom) << sf.depotFile << p.Str(RSffile) << range;
        cmd->Send(&m);
      }
      if (must.IsSet()) {
        Error out;
        out.Merge(must);
        cmd->Send(&out);
        unresolved = true;
      }
      // A branch is its source's revision: a lazy copy, unless the source
      // is kept only as a head (its archive is replaced by later revisions).
      // The workspace copy may have been edited since (opened for edit, or
      // written over): its content comes like any other and the revision is
      // a lazy copy only if it is still the source's (decided when the
      // content has arrived); otherwise it is a new revision "added from"
      // the source.  A branch made with -v has no client copy to send.  A
      // keyword file is compared as integrate wrote it (keywords expanded
      // for the source revision); one whose type is no longer the
      // source's is always a revision of its own.
      if (sf.action == DM_ACT_BRANCH) {
        for (const DbRecord& p : integs) {
          if (p.Int(RShow) != DM_HOW_BRANCH_FROM) continue;
          DbRecord src(&revT->Desc());
          src.SetStr(REdfile, p.Str(RSffile));
          src.SetInt(RErev, p.Int(RSefrev));
          if (revT->Get(&src, e) == 1) {
            sf.lazySource = src;
            sf.branchSource = true;
            if (!LbrKindHeadOnly(LbrKindOf(src.Int(REatype)))) {
              if (sf.virt) {
                sf.lazy = true;
              } else if ((FileType)src.Int(REtype) != sf.type) {
                // Its own revision.
              } else if (sf.type & FT_KEYWORD_MASK) {
                Error de;
                std::unique_ptr<Lbr> lbr = st->archives.ForReading(src, StrRef(""), &de);
                unsigned char wd[16];
                if (lbr) LbrDigestRaw(lbr.get(), wd, &de);
                // Unreadable now: the content decides (its own revision).
                if (lbr && !de.Test()) {
                  sf.branchCandidate = true;
                  sf.lazyDigest = Md5HexOf(wd);
                }
              } else {
                sf.branchCandidate = true;
                sf.lazyDigest = DigestHexOf(src);
                sf.lazySize = src.Int(REsize);
              }
            }
          }
          if (e->Test()) return;
        }
      }
      DbRecord head(&revT->Desc());
      bool hasHead = DmHeadRev(revT, sf.depotFile, &head, e);
      if (e->Test()) return;
      int headRev = hasHead ? (int)head.Int(RErev) : 0;
      bool headLive = hasHead && !DmActionIsDeleted((int)head.Int(REaction));
      int workRev = (int)r.Int(WOwrev);
      Error m;
      if (sf.action == DM_ACT_ADD && headLive) {
        m.Set(MsgOpen::AddedSince) << sf.depotFile << DmActionName(sf.action);
      } else if ((sf.action == DM_ACT_EDIT || sf.action == DM_ACT_DELETE) && !headLive) {
        m.Set(MsgOpen::DeletedSince) << sf.depotFile << DmActionName(sf.action);
      } else if (sf.action != DM_ACT_ADD && workRev != headRev) {
        m.Set(MsgOpen::WarnMustSync) << sf.depotFile << RevText(headRev);
      }
      if (m.IsSet()) {
        Error out;
        out.Merge(m);
        cmd->Send(&out);
        outOfDate = true;
      }
      sf.headRev = headRev;
      sf.rev = headRev + 1;
      sf.kind = FileTypeLbrKind(sf.type);
      sf.content = sf.action != DM_ACT_DELETE && !sf.lazy;
      sf.retype = sf.content && st->opts.retype;
      if (sf.branchCandidate && !sf.retype && !LbrKindHeadOnly(sf.kind)) sf.copyCandidate = true;
      // One integration, resolved by taking the source's revision: the
      // revision may be a lazy copy of it (decided when the content has
      // arrived).  Not where keywords make stored content differ from the
      // file's, nor for a file or from a source kept only as a head.
      if (sf.action == DM_ACT_INTEGRATE && sf.content && !sf.retype && integs.size() == 1 &&
          !LbrKindHeadOnly(sf.kind) &&
          integs[0].Int(RSres) && integs[0].Int(RShow) == DM_HOW_COPY_FROM &&
          !(sf.type & FT_KEYWORD_MASK)) {
        DbRecord src(&revT->Desc());
        src.SetStr(REdfile, integs[0].Str(RSffile));
        src.SetInt(RErev, integs[0].Int(RSefrev));
        if (revT->Get(&src, e) == 1 && !DmActionIsDeleted((int)src.Int(REaction)) &&
            !LbrKindHeadOnly(LbrKindOf(src.Int(REatype))) &&
            !((FileType)src.Int(REtype) & FT_KEYWORD_MASK)) {
          sf.copyCandidate = true;
          sf.lazySource = src;
          sf.lazyDigest = DigestHexOf(src);
          sf.lazySize = src.Int(REsize);
        }
        if (e->Test()) return;
      }
      st->files.push_back(std::move(sf));
    }
    if (unresolved) {
      stillPending();  // shown after the reason
      e->Set(MsgOpen::MergesPending);
      return;
    }
    if (outOfDate) {
      stillPending();  // shown after the reason
      e->Set(MsgOpen::OutOfDate);
      return;
    }
    st->checkSum = CheckSumOf(rows);
  }
  // Step 5: the change-submit triggers.
  st->triggers = std::make_unique<RhTrigger>();
  DmTriggerVars(cmd, st->triggers.get());
  std::vector<StrBuf> depotFiles;
  for (const SubmitFile& sf : st->files) depotFiles.push_back(sf.depotFile);
  st->triggers->LookupPaths(env, depotFiles, e);
  if (e->Test()) return;
  // "Submitting change N." reaches the client before the triggers run
  // (they may take long): should the server stop meanwhile, the client
  // knows which change was left pending.
  if (Rpc* rpc = cmd->GetRpc()) rpc->Flush();
  if (!TriggerFireChange(st->triggers.get(), TT_CHANGE_SUBMIT, (int)change, e)) return;

  // Step 6: the content, then the commit call-back.
  HandleTable* handles = cmd->Handles();
  if (!handles) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  if (SubmitState* old = StateOf(cmd)) delete old;
  SubmitState* s = st.get();
  handles->Install(StrRef(kSubmitHandle), st.get(), e);
  if (e->Test()) return;
  st.release();
  Rpc* rpc = cmd->GetRpc();
  s->sending = true;
  long long withContent = 0;
  for (const SubmitFile& sf : s->files) withContent += sf.content ? 1 : 0;
  bool first = true;
  for (size_t i = 0; i < s->files.size(); i++) {
    const SubmitFile& sf = s->files[i];
    if (!sf.content) continue;
    // The first transfer tells the client how many follow (its progress).
    if (first) rpc->SetVar("totalFileCount", withContent);
    first = false;
    // The client type code tells the client how text is read back.
    StrBuf code;
    FileTypeClientCode(sf.type, s->lineEnd, false, &code);
    rpc->SetVar("clientRoot", s->clientRoot);
    rpc->SetVar("path", sf.localPath);
    rpc->SetVar("type", code);
    StrBuf handle(kSubmitHandle);
    handle << "/" << (long long)i;
    rpc->SetVar("handle", handle);
    rpc->SetVar("submitIndex", (long long)i);
    rpc->SetVar("open", "dm-LbrOpen");
    rpc->SetVar("write", "lbr-WriteFile");
    rpc->SetVar("confirm", "dm-SubmitFile");
    rpc->SetVar("decline", "lbr-ForsakeFile");
    // A branch still its source's needs no transfer: the client compares
    // its copy with the source's digest and, when they match, confirms
    // without sending the content.
    if (sf.branchCandidate && sf.copyCandidate) rpc->SetVar("digest", sf.lazyDigest);
    rpc->InvokeDuplexRev("client-SendFile");
  }
  s->sending = false;
  MaybeAskCommit(cmd, s);
  cmd->AwaitCallBack();
}

// Passes an archive's writes on and digests them: the revision as the
// archive will hold it, known before the archive takes its new content.
class LbrDigestWrites : public Lbr {
 public:
  LbrDigestWrites(std::unique_ptr<Lbr> inner, Md5* md5, long long* size)
      : Lbr(inner->LbrFile(), inner->LbrRev()), inner_(std::move(inner)), md5_(md5), size_(size) {}
  void Open(bool forWrite, Error* e) override { inner_->Open(forWrite, e); }
  void Write(const char* buf, int len, Error* e) override {
    md5_->Update(buf, (size_t)len);
    *size_ += len;
    inner_->Write(buf, len, e);
  }
  int Read(char* buf, int maxLen, Error* e) override { return inner_->Read(buf, maxLen, e); }
  void Close(Error* e) override { inner_->Close(e); }
  void SetRevisionTime(long long t) override { inner_->SetRevisionTime(t); }
  void Commit(Error* e) override { inner_->Commit(e); }
  long long ArchiveTime() override { return inner_->ArchiveTime(); }
  void Delete(Error* e) override { inner_->Delete(e); }

 private:
  std::unique_ptr<Lbr> inner_;
  Md5* md5_;
  long long* size_;
};

// The archive file i's content goes to: a new revision.
void OpenArchive(SubmitState* st, int i, Error* e) {
  SubmitFile& sf = st->files[i];
  std::unique_ptr<Lbr> lbr = st->archives.ForNewRevision(sf.depotFile, sf.kind, sf.rev, e);
  if (!lbr) return;
  // Keyword values are stored contracted; what is stored is digested on
  // its way in.
  if (sf.type & FT_KEYWORD_MASK) {
    sf.storedMd5 = std::make_unique<Md5>();
    sf.storedSize = 0;
    lbr = std::make_unique<LbrDigestWrites>(std::move(lbr), sf.storedMd5.get(), &sf.storedSize);
    lbr = LbrWithKeywords(std::move(lbr), sf.type, true, LbrKeywords(sf.type));
  }
  lbr->Open(true, e);
  if (e->Test()) return;
  sf.upload = std::move(lbr);
}

// The upload of file i begins; with -t its archive is opened only once
// the type is known.
void StartUpload(SubmitState* st, int i, Error* e) {
  SubmitFile& sf = st->files[i];
  sf.upload.reset();
  sf.uploadSize = 0;
  sf.md5 = std::make_unique<Md5>();
  DropHeld(st, sf);
  sf.typeKnown = false;
  if (!sf.retype && !sf.copyCandidate) OpenArchive(st, i, e);
}

// A possible lazy copy that is not one after all: the archive opens and
// takes what was held back.
void StopHolding(SubmitState* st, int i, Error* e) {
  SubmitFile& sf = st->files[i];
  sf.copyCandidate = false;
  OpenArchive(st, i, e);
  if (!e->Test() && sf.held.Length()) sf.upload->Write(sf.held.Text(), sf.held.Length(), e);
  DropHeld(st, sf);
}

// -t: the held content decides the type, the archive opens and takes it.
void DecideType(SubmitState* st, int i, Error* e) {
  SubmitFile& sf = st->files[i];
  sf.typeKnown = true;
  sf.type = Retyped(sf.type, sf.held);
  sf.kind = FileTypeLbrKind(sf.type);
  OpenArchive(st, i, e);
  if (!e->Test() && sf.held.Length()) sf.upload->Write(sf.held.Text(), sf.held.Length(), e);
  DropHeld(st, sf);
}

// The file a "submit/N" handle names; -1 when it names none.
long long FileOfHandle(SubmitState* st, const StrPtr& handle) {
  StrRef prefix(kSubmitHandle);
  if (handle.Length() <= prefix.Length() + 1 ||
      StrRef(handle.Text(), prefix.Length()) != prefix || handle[prefix.Length()] != '/')
    return -1;
  const char* p = handle.Text() + prefix.Length() + 1;
  for (const char* q = p; *q; q++)
    if (*q < '0' || *q > '9') return -1;
  long long i = StrRef(p).Atoi64();
  return i >= 0 && i < (long long)st->files.size() ? i : -1;
}

bool IsSubmitHandle(const StrPtr* handle) {
  StrRef prefix(kSubmitHandle);
  return handle && handle->Length() > prefix.Length() &&
         StrRef(handle->Text(), prefix.Length()) == prefix && (*handle)[prefix.Length()] == '/';
}

}  // namespace

void DmCmdLbrOpen(DmCommand* cmd, Error* e) {
  SubmitState* st = StateOf(cmd);
  if (!st) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  cmd->AwaitCallBack();
  const StrPtr* idx = cmd->GetRpc()->GetVar("submitIndex");
  long long i = idx ? idx->Atoi64() : -1;
  if (i < 0 || i >= (long long)st->files.size() || !st->files[i].content) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  Error le;
  StartUpload(st, (int)i, &le);
  if (le.Test()) {
    st->files[i].failed = true;
    st->files[i].upload.reset();
    cmd->Send(&le);
  }
}

bool DmSubmitWriteFile(DmCommand* cmd, Error* e) {
  const StrPtr* handle = cmd->GetRpc()->GetVar("handle");
  if (!IsSubmitHandle(handle)) return false;
  SubmitState* st = StateOf(cmd);
  long long i = st ? FileOfHandle(st, *handle) : -1;
  if (i < 0) {
    e->Set(MsgOpen::BadCallBack);
    return true;
  }
  cmd->AwaitCallBack();
  SubmitFile& sf = st->files[i];
  const StrPtr* data = cmd->GetRpc()->GetVar("data");
  if (!data || !sf.md5) return true;
  sf.md5->Update(data->Text(), data->Length());
  sf.uploadSize += data->Length();
  // One file's content is bounded as one message is (maxmessage), however
  // many blocks it comes in: past the bound the file is refused, what was
  // written of it goes with its archive object (an archive destroyed before
  // its commit leaves nothing behind), and the rest of its blocks are
  // read and dropped.  The commit then finds the transfer failed.
  long long limit = (long long)cmd->GetRpc()->MaxMessage();
  if (sf.uploadSize > limit && !sf.failed) {
    sf.failed = true;
    sf.upload.reset();
    DropHeld(st, sf);
    Error m;
    m.Set(MsgOpen::UploadTooBig) << sf.depotFile << limit;
    cmd->Send(&m);
    return true;
  }
  if (sf.failed) return true;
  if ((sf.type & FT_KIND_MASK) == FT_KIND_SYMLINK && !sf.linkTooLong) {
    if (sf.linkText.Length() + data->Length() > kLinkTextBytes) sf.linkTooLong = true;
    else sf.linkText.Append(data->Text(), data->Length());
  }
  Error we;
  if (sf.retype && !sf.typeKnown && !sf.failed) {
    Hold(st, sf, *data);
    if (sf.held.Length() >= kSenseBytes || st->heldBytes > kHeldTotal)
      DecideType(st, (int)i, &we);
  } else if (sf.copyCandidate && !sf.failed) {
    Hold(st, sf, *data);
    if (sf.held.Length() > kCopyHoldBytes || st->heldBytes > kHeldTotal)
      StopHolding(st, (int)i, &we);
  } else if (sf.upload) {
    sf.upload->Write(data->Text(), data->Length(), &we);
  }
  if (we.Test()) {
    sf.failed = true;
    sf.upload.reset();
    DropHeld(st, sf);
    cmd->Send(&we);
  }
  return true;
}

bool DmSubmitForsakeFile(DmCommand* cmd, Error* e) {
  const StrPtr* handle = cmd->GetRpc()->GetVar("handle");
  if (!IsSubmitHandle(handle)) return false;
  SubmitState* st = StateOf(cmd);
  long long i = st ? FileOfHandle(st, *handle) : -1;
  if (i < 0) {
    e->Set(MsgOpen::BadCallBack);
    return true;
  }
  cmd->AwaitCallBack();
  st->files[i].failed = true;
  st->files[i].done = true;
  st->files[i].upload.reset();
  st->files[i].md5.reset();
  DropHeld(st, st->files[i]);
  MaybeAskCommit(cmd, st);
  return true;
}

namespace {

// Where a file of the submit stands now (db.locks and db.rev locked by the
// caller): whether this workspace still locks it for this changelist, and
// the head revision (0 for none) that the submit must still follow.
void Standing(DbTable* locksT, DbTable* revT, const SubmitState* st, const SubmitFile& sf,
              bool* locked, int* headRev, Error* e) {
  DbRecord l(&locksT->Desc());
  l.SetStr(LOdfile, sf.depotFile);
  l.SetStr(LOclient, st->client);
  *locked = locksT->Get(&l, e) == 1 && l.Int(LOchange) == st->change;
  DbRecord head(&revT->Desc());
  *headRev = DmHeadRev(revT, sf.depotFile, &head, e) ? (int)head.Int(RErev) : 0;
}

// The modification time the client read from its file ("time", seconds
// since the epoch), when it sent a plain positive number that fits the
// revision's field; the present time otherwise.
long long ClientModTime(Rpc* rpc) {
  const StrPtr* t = rpc->GetVar("time");
  if (!t || t->Length() < 1 || t->Length() > 10) return SysNowSeconds();
  long long v = 0;
  for (int k = 0; k < t->Length(); k++) {
    if ((*t)[k] < '0' || (*t)[k] > '9') return SysNowSeconds();
    v = v * 10 + ((*t)[k] - '0');
  }
  return v > 0 && v <= 0x7fffffff ? v : SysNowSeconds();
}

// The end of file i's transfer: its digest checked, its revision made
// permanent (or kept for the commit, for a head-only archive).
void ReceiveFile(DmCommand* cmd, SubmitState* st, int i) {
  Rpc* rpc = cmd->GetRpc();
  SubmitFile& sf = st->files[i];
  unsigned char d[16];
  sf.md5->Final(d);
  sf.md5.reset();
  StrBuf digest = Md5HexOf(d);
  const StrPtr* theirs = rpc->GetVar("digest");
  if (sf.retype && !sf.typeKnown && !sf.failed) {
    Error te;
    DecideType(st, i, &te);
    if (te.Test()) {
      sf.failed = true;
      cmd->Send(&te);
      return;
    }
  }
  if (sf.failed || (!sf.upload && !sf.copyCandidate)) {
    sf.upload.reset();
    return;
  }
  if (sf.branchCandidate && sf.copyCandidate && sf.uploadSize == 0 && theirs &&
      *theirs == sf.lazyDigest) {
    // The client's copy is still the source's (it sent nothing): a lazy
    // copy.  A client that claims so wrongly only loses its own edit.
    const StrPtr* size = rpc->GetVar("fileSize");
    if (size && (sf.lazySize < 0 || size->Atoi64() == sf.lazySize)) {
      sf.lazy = true;
      DropHeld(st, sf);
      sf.received = true;
      sf.digest = sf.lazyDigest;
      sf.size = sf.lazySource.Int(REsize);
      sf.modTime = ClientModTime(rpc);
      return;
    }
  }
  if (theirs && theirs->Length() && StrBuf(*theirs) != digest) {
    // What arrived is not what the client read.
    sf.failed = true;
    sf.upload.reset();
    return;
  }
  if (sf.resolvedDigest.Length() && digest != sf.resolvedDigest) {
    Error m;
    m.Set(MsgOpen::Tampered) << sf.clientFile;
    cmd->Send(&m);
    sf.failed = true;
    sf.upload.reset();
    return;
  }
  if (sf.branchSource)
    sf.branchDiffers = digest != (sf.lazyDigest.Length() ? sf.lazyDigest : DigestHexOf(sf.lazySource));
  Error le;
  if (sf.copyCandidate) {
    if (digest == sf.lazyDigest && (sf.lazySize < 0 || sf.uploadSize == sf.lazySize)) {
      // The source's revision itself: nothing to write.
      sf.lazy = true;
      DropHeld(st, sf);
      sf.received = true;
      sf.digest = digest;
      sf.size = sf.uploadSize;
      sf.modTime = ClientModTime(rpc);
      return;
    }
    StopHolding(st, i, &le);
    if (le.Test()) {
      sf.failed = true;
      sf.upload.reset();
      cmd->Send(&le);
      return;
    }
  }
  std::unique_ptr<Lbr> lbr = std::move(sf.upload);
  lbr->SetRevisionTime(SysNowSeconds());
  lbr->Close(&le);
  // An archive file takes its new content at the flush before the commit,
  // under the commit's locks, once its temporary is on disk: until then
  // the archive keeps what it held (a submit that fails or is cut short
  // leaves it so), and an archive that already holds revisions is never
  // replaced by content a crash could still lose.  Only a revision kept
  // as a row of the small-file table is stored at once.
  if (!le.Test()) {
    // A revision stored now, under the name the commit will give it, must
    // still be this submit's to write: the file still locked by this
    // workspace for this changelist (its lock cannot go while this looks)
    // and its head the one followed.  Otherwise another submit may have
    // taken the file meanwhile, and its revision would be overwritten.
    DbLockSet guard(DbProcessEnv());
    if (sf.kind == LBR_DB) {
      DbTable* locksT = guard.Request("db.locks", DB_READ, &le);
      DbTable* revT = guard.Request("db.rev", DB_READ, &le);
      if (!le.Test() && guard.Acquire(&le)) {
        bool locked = false;
        int headRev = 0;
        Standing(locksT, revT, st, sf, &locked, &headRev, &le);
        if (!le.Test() && (!locked || headRev != sf.headRev)) {
          Error m;
          m.Set(MsgOpen::WarnMustSync) << sf.depotFile << RevText(headRev);
          cmd->Send(&m);
          sf.failed = true;  // the commit reports the transfer failed
          return;
        }
      }
    }
    if (!le.Test()) {
      SysSyncBatch::Scope batch(&st->toSync, true);
      lbr->Commit(&le);
    }
  }
  if (le.Test()) {
    sf.failed = true;
    cmd->Send(&le);
    return;
  }
  long long size = sf.uploadSize;
  if (sf.type & FT_KEYWORD_MASK) {
    // Keywords are stored contracted: the revision's digest and size are
    // those of what the archive took.
    unsigned char stored[16];
    sf.storedMd5->Final(stored);
    sf.storedMd5.reset();
    digest = Md5HexOf(stored);
    size = sf.storedSize;
  }
  sf.received = true;
  sf.digest = digest;
  sf.size = size;
  sf.modTime = ClientModTime(rpc);
}

}  // namespace

void DmCmdSubmitFile(DmCommand* cmd, Error* e) {
  SubmitState* st = StateOf(cmd);
  if (!st) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  cmd->AwaitCallBack();
  Rpc* rpc = cmd->GetRpc();
  const StrPtr* idx = rpc->GetVar("submitIndex");
  long long i = idx ? idx->Atoi64() : -1;
  if (i < 0 || i >= (long long)st->files.size() || !st->files[i].md5) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  st->files[i].done = true;
  ReceiveFile(cmd, st, (int)i);
  DropHeld(st, st->files[i]);  // whatever a failed transfer still held
  MaybeAskCommit(cmd, st);
}

namespace {

// Removes a file's lock; an unchanged file (kept) is reverted or moved to
// the default changelist as the options say, any other loses its opened
// row (the submit made it a revision).
void ReleaseFile(SubmitState* st, const SubmitFile& sf, bool kept, DbTable* workT,
                 DbTable* locksT, Error* e) {
  DbRecord l(&locksT->Desc());
  l.SetStr(LOdfile, sf.depotFile);
  l.SetStr(LOclient, st->client);
  locksT->Delete(l, e);
  DbRecord w(&workT->Desc());
  w.SetStr(WOcfile, sf.clientFile);
  if (!kept || st->opts.unchanged == 1) {
    workT->Delete(w, e);
  } else if (workT->Get(&w, e) == 1) {
    w.SetInt(WOchange, 0);
    w.SetInt(WOislocked, 0);
    workT->Put(w, e);
  }
}

}  // namespace

namespace {

// After the commit the workspace follows it, as a sync to the new
// revisions would leave it: a deleted file goes; a keyword file gets its
// stored content back (its keywords expanded for the new revision); the
// other files become read-only, unless they stay open (-r), the workspace
// keeps its files writable (allwrite) or the type does (+w).  A file an
// unchanged-file option reverted is read-only again too; one it left open
// is left alone.  The client is not asked to confirm: a file it cannot
// touch stays as it was, and the submit stands.
void RefreshWorkspace(DmCommand* cmd, SubmitState* st, const std::vector<bool>& skip,
                      const std::vector<std::pair<size_t, DbRecord>>& stored) {
  Rpc* rpc = cmd->GetRpc();
  std::vector<const DbRecord*> storedRev(st->files.size(), nullptr);
  for (const auto& [i, rev] : stored) storedRev[i] = &rev;
  for (size_t i = 0; i < st->files.size(); i++) {
    const SubmitFile& sf = st->files[i];
    if (sf.virt || (skip[i] && st->opts.unchanged != 1)) continue;
    bool open = st->opts.reopen && !skip[i];
    bool writable = open || st->allWrite || (sf.type & FT_WRITABLE);
    // Each request sets its own variables: whatever is set and not sent
    // would go with the next request, to another file.
    if (!skip[i] && sf.action == DM_ACT_DELETE) {
      rpc->SetVar("clientRoot", st->clientRoot);
      rpc->SetVar("path", sf.localPath);
      rpc->SetVar("handle", kSubmitHandle);
      rpc->InvokeDuplexRev("client-DeleteFile");
      continue;
    }
    if (!skip[i] && storedRev[i]) {
      DmSendOptions o;
      o.writable = writable;
      o.author = st->user;
      o.handle = kSubmitHandle;
      Error se;
      DmSendRevision(cmd, st->archives, *storedRev[i], st->clientRoot, sf.localPath, st->lineEnd,
                     &se, o);
      if (se.Test()) cmd->Send(&se);
      continue;
    }
    // Reopened (-r) for edit: writable as an edit opens it (a branched or
    // integrated file was read-only until now).
    if (writable && !open) continue;
    StrBuf t;
    FileTypeFormat(sf.type, &t);
    rpc->SetVar("clientRoot", st->clientRoot);
    rpc->SetVar("path", sf.localPath);
    rpc->SetVar("perms", open ? "rw" : "ro");
    rpc->SetVar("type", t);
    rpc->InvokeDuplexRev("client-ChmodFile");
  }
}

}  // namespace

void DmCmdCommitSubmit(DmCommand* cmd, Error* e) {
  SubmitState* st = StateOf(cmd);
  Rpc* rpc = cmd->GetRpc();
  const StrPtr* sum = rpc->GetVar("checkSum");
  if (!st || !sum || st->sending) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  // The state goes with this call, whatever happens.
  std::unique_ptr<SubmitState> own(st);
  DbEnv* env = DbProcessEnv();
  long long change = st->change;

  // Step 8: every transfer arrived.
  bool failed = false;
  for (const SubmitFile& sf : st->files)
    if (sf.content && (!sf.received || sf.failed)) failed = true;
  if (failed) {
    e->Set(MsgOpen::TransferFailed);
    Abort(st, e);
    return;
  }
  if (StrBuf(*sum) != st->checkSum) {
    e->Set(MsgOpen::FilesChanged);
    Abort(st, e);
    return;
  }
  if (!LinksStayInside(st, e)) {
    Abort(st, e);
    return;
  }
  // The change-content triggers see the files before anything is committed.
  if (!TriggerFireChange(st->triggers.get(), TT_CHANGE_CONTENT, (int)change, e)) return;
  // Every archive written is on disk before the journal names it (unless
  // the administrator turned syncing off).  The content is synced now; the
  // temporaries take their names under the commit's locks, once the files
  // are known to be still this submit's.
  bool syncArchives = env->SyncsFiles();
  if (syncArchives && !st->toSync.SyncContents(e)) {
    Abort(st, e);
    return;
  }

  // The jobs the changelist fixes are closed in the commit's transaction;
  // the job template is read before its locks are taken.
  DmSpecContext jobCtx = DmContextOf(cmd, e);
  if (e->Test()) return;
  JobMgr jobs(&jobCtx);
  Error jobSpecError;
  jobs.GetSpec(&jobSpecError);
  std::vector<std::pair<StrBuf, StrBuf>> fixedJobs;
  size_t fixCount = 0;
  // The new revisions of keyword files, whose stored content the
  // workspace gets back; which files an unchanged-file option set aside.
  std::vector<std::pair<size_t, DbRecord>> stored;
  std::vector<bool> skip(st->files.size(), false);
  std::vector<DbRecord> replacedHeads;  // head-only revisions purged
  long long newChange = change;
  std::vector<Error> reports;
  {
    DbLockSet ls(env);
    DbTable* countersT = ls.Request("db.counters", DB_WRITE, e);
    DbTable* haveT = ls.Request("db.have", DB_WRITE, e);
    DbTable* integT = ls.Request("db.integ", DB_WRITE, e);
    DbTable* integedT = ls.Request("db.integed", DB_WRITE, e);
    DbTable* resolveT = ls.Request("db.resolve", DB_WRITE, e);
    DbTable* locksT = ls.Request("db.locks", DB_WRITE, e);
    DmRevWrite revs;
    revs.Request(&ls, e);
    DbTable* revT = revs.rev;
    DbTable* workT = ls.Request("db.working", DB_WRITE, e);
    DbTable* changeT = ls.Request("db.change", DB_WRITE, e);
    DbTable* changexT = ls.Request("db.changex", DB_WRITE, e);
    DbTable* descT = ls.Request("db.desc", DB_WRITE, e);
    DbTable* fixT = ls.Request("db.fix", DB_WRITE, e);
    DbTable* fixrevT = ls.Request("db.fixrev", DB_WRITE, e);
    JobMgr::Tables jobT;
    jobT.job = ls.Request("db.job", DB_WRITE, e);
    jobT.bodtext = ls.Request("db.bodtext", DB_WRITE, e);
    jobT.boddate = ls.Request("db.boddate", DB_WRITE, e);
    jobT.ixtext = ls.Request("db.ixtext", DB_WRITE, e);
    jobT.ixdate = ls.Request("db.ixdate", DB_WRITE, e);
    (void)countersT;
    if (e->Test() || !ls.Acquire(e)) return;

    // Re-load and re-check the file list under the commit's locks.
    std::vector<DbRecord> rows;
    ChangeFiles(workT, st->client, change, &rows, e);
    if (e->Test()) return;
    if (CheckSumOf(rows) != st->checkSum) {
      e->Set(MsgOpen::FilesChanged);
      Abort(st, e);
      return;
    }
    // Every file is still locked by this workspace for this changelist and
    // its head is still the one this submit follows: a file reverted and
    // opened again meanwhile (its lock gone) or unlocked by force could
    // have let another submit in, whose revision must not be overwritten.
    bool unlocked = false, moved = false;
    for (const SubmitFile& sf : st->files) {
      bool locked = false;
      int headRev = 0;
      Standing(locksT, revT, st, sf, &locked, &headRev, e);
      if (e->Test()) return;
      if (!locked) unlocked = true;
      if (headRev != sf.headRev) {
        Error m;
        m.Set(MsgOpen::WarnMustSync) << sf.depotFile << RevText(headRev);
        cmd->Send(&m);
        moved = true;
      }
    }
    if (unlocked || moved) {
      e->Set(moved ? MsgOpen::OutOfDate : MsgOpen::FilesChanged);
      Abort(st, e);
      return;
    }
    if (!(syncArchives ? st->toSync.Flush(e) : st->toSync.Publish(e))) {
      Abort(st, e);
      return;
    }
    const DbRecordDesc& cd = changeT->Desc();
    const DbRecordDesc& dd = descT->Desc();
    long long now = SysNowSeconds();

    // Unchanged files (an edit whose content equals its head revision).
    int remaining = 0;
    for (size_t i = 0; i < st->files.size(); i++) {
      SubmitFile& sf = st->files[i];
      if (st->opts.unchanged != 0 && sf.action == DM_ACT_EDIT) {
        DbRecord head(&revT->Desc());
        if (DmHeadRev(revT, sf.depotFile, &head, e)) {
          unsigned char d[16];
          if (Md5FromHex(sf.digest, d) &&
              std::equal(d, d + 16, head.Octets(REdigest)) && head.Int(REsize) == sf.size) {
            skip[i] = true;
            Error m;
            m.Set(st->opts.unchanged == 1 ? MsgOpen::UnchangedReverted : MsgOpen::UnchangedMoved)
                << sf.depotFile << RevText(sf.headRev);
            reports.push_back(m);
            continue;
          }
        }
      }
      remaining++;
    }
    if (e->Test()) return;

    env->BeginXact();
    if (remaining == 0) {
      // Nothing left to submit: the unchanged files are reverted or moved
      // and the changelist stays pending, empty.
      for (const SubmitFile& sf : st->files) ReleaseFile(st, sf, true, workT, locksT, e);
      env->EndXact(e);
      if (e->Test()) return;
      ls.Release(e);  // the client is talked to without the tables held
      if (e->Test()) return;
      for (Error& m : reports) DmSendRow(cmd, &m);
      RefreshWorkspace(cmd, st, skip, stored);
      e->Set(MsgOpen::NoFilesToSubmit);
      return;
    }
    // Renumbering: the changelist takes a new number when the counter
    // moved past it since it was created (never one that names another
    // changelist).
    int counter = DbCounters::Get(env, StrRef("change"), e);
    if (counter > change) newChange = DmNextChangeNumber(env, changeT, e);
    DbRecord c(&cd);
    c.SetInt(CHchange, change);
    if (changeT->Get(&c, e) != 1) {
      if (!e->Test()) e->Set(MsgOpen::NoSuchChange) << change;
    }
    DbRecord d(&dd);
    d.SetInt(DEkey, change);
    descT->Get(&d, e);
    if (newChange != change) {
      DmChangeDelete(changeT, changexT, c, e);
      descT->Delete(d, e);
    }
    c.SetInt(CHchange, newChange);
    c.SetInt(CHkey, newChange);
    c.SetInt(CHstatus, 1);
    c.SetInt(CHdate, now);
    DmChangePut(changeT, changexT, c, e);
    d.SetInt(DEkey, newChange);
    descT->Put(d, e);

    // Fixes move to the new number and their jobs take the fix's status,
    // all in this transaction.  Only this changelist's fixes are read (by
    // change, in db.fixrev).
    std::vector<DbRecord> fixes;
    DmFixesOfChange(fixT, fixrevT, change, &fixes, e);
    fixCount = fixes.size();
    for (DbRecord& r : fixes) {
      if (e->Test()) break;
      // The status the change form chose for each fix.
      StrBuf status(r.Str(FXstatus));
      if (!jobSpecError.Test() && jobs.SetStatus(jobT, r.Str(FXjob), status, now, e))
        fixedJobs.emplace_back(StrBuf(r.Str(FXjob)), status);
      if (newChange != change) {
        DmFixDelete(fixT, fixrevT, r, e);
        r.SetInt(FXchange, newChange);
      }
      r.SetInt(FXdate, now);
      r.SetStr(FXstatus, status);
      DmFixPut(fixT, fixrevT, r, e);
    }

    for (size_t i = 0; i < st->files.size() && !e->Test(); i++) {
      SubmitFile& sf = st->files[i];
      // The working and lock rows go in every case.
      ReleaseFile(st, sf, skip[i], workT, locksT, e);
      if (skip[i]) continue;
      // A new head-only revision purges a head-only predecessor; its
      // archive file goes once the commit is durable.
      if (sf.content && LbrKindHeadOnly(sf.kind)) {
        DbRecord head(&revT->Desc());
        bool hasHead = DmHeadRev(revT, sf.depotFile, &head, e);
        if (hasHead && LbrKindHeadOnly(LbrKindOf(head.Int(REatype)))) {
          replacedHeads.push_back(head);
          head.SetInt(REatype, LBR_PURGED);
          DmRevPut(revs, head, e);
        }
      }
      DbRecord r(&revT->Desc());
      r.SetStr(REdfile, sf.depotFile);
      r.SetInt(RErev, sf.rev);
      r.SetInt(REtype, sf.type);
      r.SetInt(REaction, sf.action);
      r.SetInt(REchange, newChange);
      r.SetInt(REdate, now);
      r.SetInt(REmodtime, sf.modTime);
      unsigned char dg[16] = {0};
      if (sf.action == DM_ACT_DELETE) {
        r.SetInt(REsize, 0);
        r.SetInt(REatype, LBR_RCS);
      } else if (sf.lazy) {
        const DbRecord& src = sf.lazySource;
        std::copy(src.Octets(REdigest), src.Octets(REdigest) + 16, dg);
        r.SetInt(REsize, src.Int(REsize));
        r.SetInt(REmodtime, src.Int(REmodtime));
        r.SetStr(REafile, src.Str(REafile));
        r.SetStr(REarev, src.Str(REarev));
        r.SetInt(REatype, src.Int(REatype));
        r.SetInt(REalazy, 1);
      } else {
        Md5FromHex(sf.digest, dg);
        r.SetInt(REsize, sf.size);
        r.SetStr(REafile, DmArchives::NewArchiveFile(sf.depotFile, sf.kind, sf.rev));
        r.SetStr(REarev, DmArchiveRev(sf.rev));
        r.SetInt(REatype, sf.kind);
      }
      r.SetOctets(REdigest, dg);
      DmRevPut(revs, r, e);
      if (sf.type & FT_KEYWORD_MASK) stored.emplace_back(i, r);
      // The integrations become history: a pair of rows each, keyed by
      // the target and by the source.
      std::vector<DbRecord> integs;
      DmIntegPendingOf(resolveT, sf.clientFile, &integs, e);
      for (const DbRecord& p : integs) {
        // A merge of the file's own later revisions (scheduled by sync) is
        // no integration: it leaves no history.
        if (p.Str(RSffile).Compare(sf.depotFile) == 0) continue;
        if (sf.action == DM_ACT_BRANCH && !sf.lazy && sf.branchDiffers &&
            p.Int(RShow) == DM_HOW_BRANCH_FROM) {
          // Not the source's content: a branch with changes of its own.
          DbRecord added(p);
          added.SetInt(RShow, DM_HOW_ADD_FROM);
          DmIntegedPair(integedT, added, sf.depotFile, sf.rev, newChange, e);
        } else {
          DmIntegedPair(integedT, p, sf.depotFile, sf.rev, newChange, e);
        }
      }
      DmIntegRemovePending(resolveT, integT, sf.clientFile, e);
      DbRecord h(&haveT->Desc());
      h.SetStr(HAcfile, sf.clientFile);
      if (sf.action == DM_ACT_DELETE || sf.virt) {
        // A branch made without a client copy stays absent until synced.
        haveT->Delete(h, e);
      } else {
        h.SetStr(HAdfile, sf.depotFile);
        h.SetInt(HArev, sf.rev);
        h.SetInt(HAtype, sf.type);
        haveT->Put(h, e);
      }
      // -r / +reopen: open again in the default changelist.
      if (st->opts.reopen && sf.action != DM_ACT_DELETE) {
        DbRecord nw(&workT->Desc());
        nw.SetStr(WOcfile, sf.clientFile);
        nw.SetStr(WOdfile, sf.depotFile);
        nw.SetStr(WOclient, st->client);
        nw.SetStr(WOuser, st->user);
        nw.SetInt(WOhrev, sf.rev);
        nw.SetInt(WOwrev, sf.rev);
        nw.SetInt(WOtype, sf.type);
        nw.SetInt(WOaction, DM_ACT_EDIT);
        nw.SetInt(WOchange, 0);
        workT->Put(nw, e);
      }
    }
    // On failure nothing of the transaction may stay: every table is
    // rolled back and the journal never sees the transaction.
    bool failed = e->Test();
    env->FinishXact(e);
    if (failed) {
      Abort(st, e);
      return;
    }
    if (e->Test()) return;
  }
  // No revision names the purged heads' files any more.
  for (const DbRecord& old : replacedHeads) {
    Error de;
    if (std::unique_ptr<Lbr> lbr = st->archives.ForRevision(old, &de)) lbr->Delete(&de);
  }
  for (Error& m : reports) DmSendRow(cmd, &m);
  if (cmd->Tagged()) {
    // One record: the number the changelist had and the one it got.
    StrBuf from, to;
    from << change;
    to << newChange;
    rpc->SetVar("change", from);
    rpc->SetVar("submittedChange", to);
    rpc->Invoke("client-FstatInfo");
  } else {
    Error done;
    if (newChange != change)
      done.Set(MsgOpen::SubmittedAs) << DmChangeWord(change) << DmChangeText(newChange);
    else
      done.Set(MsgOpen::Submitted) << DmChangeWord(change);
    cmd->Send(&done);
  }
  RefreshWorkspace(cmd, st, skip, stored);
  for (const auto& [job, status] : fixedJobs) {
    Error m;
    m.Set(MsgOpen::JobClosed) << job << status;
    DmSendRow(cmd, &m);
  }
  // The jobs' form triggers, now that the commit is over: they see each
  // job as the submit left it and cannot undo that; a failure is reported.
  for (const auto& [job, status] : fixedJobs) {
    std::vector<Error> late;
    jobs.FireStored(job, &late);
    for (Error& m : late) cmd->Send(&m);
  }
  // A job template that cannot be read leaves the fixed jobs as they were.
  if (fixCount > 0 && jobSpecError.Test()) cmd->Send(&jobSpecError);
  // After the fact: a failing commit trigger only reports.
  Error te;
  if (!TriggerFireChange(st->triggers.get(), TT_CHANGE_COMMIT, (int)newChange, &te)) cmd->Send(&te);
}
