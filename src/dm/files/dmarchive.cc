/*
 * Maps revision records to archive objects through per-depot maps loaded from db.depot, and checks
 * that every archive path stays plain under the root. LoadFrom builds the depot list. DepotOf,
 * ArchivePath and CheckNewName search that list by the name between "//" and the next slash.
 * ForRevision and ForNewRevision turn a mapped path into a library object, and remote depots go to
 * the remote-depot object instead. The absolute-archives switch is process-wide state read by
 * every path check.
 */
#include "dm/files/dmarchive.h"

#include <algorithm>

#include "db/dbenv.h"
#include "dm/dmrow.h"
#include "dm/files/msgfiles.h"
#include "dm/remote/dmremote.h"
#include "lbr/lbrkeyed.h"
#include "policy/identifier.h"
#include "support/plainpath.h"

namespace {

constexpr int kMaxComponent = 255;
constexpr int kMaxArchivePath = 1024;
// The longest ending the archive kinds add to an archive path: a head-only
// kind's ",h" and revision number, then ".gz" (",v", ",d" and ",t" are
// shorter).
const char kLongestArchiveEnding[] = ",h2147483647.gz";

bool IsArchiveRevText(const StrPtr& rev) {
  // Accepts "1." followed by one to ten digits (lengths 3 to 12): "1.5" passes, while "1." and
  // "2.5" do not.
  if (rev.Length() < 3 || rev.Length() > 12 || rev[0] != '1' || rev[1] != '.') return false;
  for (int i = 2; i < rev.Length(); i++)
    if (rev[i] < '0' || rev[i] > '9') return false;
  return true;
}

}  // namespace

namespace {
bool g_absoluteArchives = false;
}  // namespace

void DmAllowAbsoluteArchives(bool allow) { g_absoluteArchives = allow; }
bool DmAbsoluteArchivesAllowed() { return g_absoluteArchives; }

bool DmIsSafeArchivePath(const StrPtr& path) {
  const char* p = path.Text();
  int n = path.Length();
  // With absolute archives allowed, one leading slash is dropped and the rest is checked as
  // relative. A "//" start is left as it is and checked whole.
  if (n > 1 && p[0] == '/' && p[1] != '/' && g_absoluteArchives) {
    p++;
    n--;
  }
  if (n > kMaxArchivePath) return false;
  for (int i = 0; i < n; i++)
    if (p[i] == 0 || p[i] == '\\') return false;
  PlainPathRules rules;
  rules.maxComponent = kMaxComponent;
  return PlainPathComponents(StrRef(p, n), rules);
}

StrBuf DmArchiveRev(int rev) {
  StrBuf s;
  s << "1." << rev;
  return s;
}

void DmArchives::Load(DbEnv* env, Error* e) {
  // LoadFrom runs only once the read lock is held. A failed request or acquire returns with the
  // depot list unchanged.
  DbLockSet ls(env);
  DbTable* depot = ls.Request("db.depot", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  LoadFrom(depot, e);
}

void DmArchives::LoadFrom(DbTable* depot, Error* e) {
  depots_.clear();
  auto add = [&](const StrPtr& name, int type, const StrPtr& mapText) {
    Depot dp;
    dp.name.Set(name);
    dp.type = type;
    StrBuf left;
    left << "//" << name << "/...";
    // Only local and spec depots keep archives here, and only under the
    // root: an absolute or climbing Map is not used.
    StrBuf probe(mapText);
    // Removing the trailing "/..." leaves the root-relative directory, so "depot/..." gives
    // "depot", which is then path-checked. An empty result makes the depot unusable.
    if (probe.Length() >= 4) probe.SetLength(probe.Length() - 4);  // "/..."
    // Type 1 is the value IsRemote tests, so such depots never get a map.
    dp.usable = type != 1 && MapTable::IsTrailingDotsOnly(mapText) &&
                (probe.IsEmpty() ? false : DmIsSafeArchivePath(probe));
    // Unusable depots are still listed so that DepotOf and IsRemote can find them.
    if (dp.usable) dp.map.Insert(left, mapText);
    depots_.push_back(std::move(dp));
  };
  DmScan(depot, nullptr,
         [&](DmRow& row) {
           DbRecord& r = row.r;
           add(r.Str(DPname), (int)r.Int(DPtype), r.Str(DPmap));
           return true;
         },
         e);
  // An empty table scanned without error still yields one depot, named depot and mapped to
  // "depot/...".
  if (depots_.empty() && !e->Test()) add(StrRef("depot"), 0, StrRef("depot/..."));
}

const DmArchives::Depot* DmArchives::DepotOf(const StrPtr& depotFile) const {
  const char* p = depotFile.Text();
  int n = depotFile.Length();
  // A name needs "//" and at least one more byte. For "//a/b" the name is "a", and a name with no
  // slash after it runs to the end.
  if (n <= 2 || p[0] != '/' || p[1] != '/') return nullptr;
  int end = 2;
  while (end < n && p[end] != '/') end++;
  StrRef name(p + 2, end - 2);
  for (const Depot& d : depots_)
    if (d.name.Compare(name) == 0) return &d;
  return nullptr;
}

bool DmArchives::IsRemote(const StrPtr& depotFile) const {
  const Depot* d = DepotOf(depotFile);
  return d && d->type == 1;
}

bool DmArchives::ArchivePath(const StrPtr& depotFile, StrBuf* lbrFile, Error* e) const {
  lbrFile->Clear();
  const char* p = depotFile.Text();
  int n = depotFile.Length();
  if (n > 2 && p[0] == '/' && p[1] == '/') {
    int end = 2;
    while (end < n && p[end] != '/') end++;
    StrRef name(p + 2, end - 2);
    for (const Depot& d : depots_)
      if (d.usable && d.name.Compare(name) == 0) {
        if (!d.map.Translate(0, depotFile, lbrFile)) break;
        // The result is checked again because the part after the depot name comes from the depot
        // file itself.
        if (!DmIsSafeArchivePath(*lbrFile)) {
          e->Set(MsgFiles::BadArchivePath) << depotFile;
          return false;
        }
        return true;
      }
  }
  e->Set(MsgFiles::CantMapArchive) << depotFile;
  return false;
}

std::unique_ptr<Lbr> DmArchives::ForRevision(const DbRecord& rev, Error* e) const {
  // A remote depot's revision: its content is on the other server.
  if (remote_ && IsRemote(rev.Str(REdfile))) return remote_->Archive(rev, e);
  const StrPtr& afile = rev.Str(REafile);
  const StrPtr& arev = rev.Str(REarev);
  int kind = LbrKindOf(rev.Int(REatype));
  StrBuf lbrFile;
  if (!ArchivePath(afile, &lbrFile, e)) return nullptr;
  // The archive revision text is validated before it reaches CreateLbr, and the error names the
  // archive file.
  if (!IsArchiveRevText(arev)) {
    e->Set(MsgFiles::BadArchivePath) << afile;
    return nullptr;
  }
  return CreateLbr(kind, lbrFile, arev, e);
}

std::unique_ptr<Lbr> DmArchives::ForReading(const DbRecord& rev, const StrPtr& author,
                                            Error* e) const {
  std::unique_ptr<Lbr> lbr = ForRevision(rev, e);
  if (!lbr) return nullptr;
  FileType type = (FileType)rev.Int(REtype);
  if (!(type & 0x30)) return lbr;
  LbrKeywords dict(type);
  dict.SetRevision(rev.Str(REdfile), (int)rev.Int(RErev),
                   (int)rev.Int(REchange), rev.Int(REdate), author);
  return LbrWithKeywords(std::move(lbr), type, true, dict);
}

StrBuf DmRevisionAuthor(DbTable* changeT, const DbRecord& rev, Error* e) {
  DbRecord c(&changeT->Desc());
  c.SetInt(CHchange, rev.Int(REchange));
  // A change that is not found (Get not returning 1) gives an empty author, not an error.
  if (changeT->Get(&c, e) != 1) return StrBuf();
  return StrBuf(c.Str(CHuser));
}

bool DmArchives::WorkspaceDigest(DbTable* changeT, const DbRecord& rev, unsigned char out[16],
                                 Error* e) const {
  FileType type = (FileType)rev.Int(REtype);
  // Without keyword bits, the stored 16-byte digest already matches the workspace content.
  if (!(type & FT_KEYWORD_MASK)) {
    std::copy(rev.Octets(REdigest), rev.Octets(REdigest) + 16, out);
    return true;
  }
  StrBuf author = DmRevisionAuthor(changeT, rev, e);
  if (e->Test()) return false;
  std::unique_ptr<Lbr> lbr = ForReading(rev, author, e);
  // For keyword types the digest comes from reading the archive with expansion applied.
  if (lbr) LbrDigestRaw(lbr.get(), out, e);
  return lbr && !e->Test();
}

std::unique_ptr<Lbr> DmArchives::ForNewRevision(const StrPtr& depotFile, int kind, int rev,
                                                Error* e) const {
  // Never written here: the remote archive refuses every write.
  if (IsRemote(depotFile))
    return std::make_unique<DmRemoteLbr>(nullptr, StrRef(""), depotFile, depotFile,
                                         DmArchiveRev(rev), kind, depotFile, rev, 0);
  StrBuf lbrFile;
  if (!ArchivePath(NewArchiveFile(depotFile, kind, rev), &lbrFile, e)) return nullptr;
  return CreateLbr(kind, lbrFile, DmArchiveRev(rev), e);
}

bool DmArchives::CheckNewName(const StrPtr& depotFile, Error* e) const {
  // room is the ending's length without its terminating NUL: 15, so the message reports 1009 for a
  // path and 240 for a component.
  const int room = (int)sizeof kLongestArchiveEnding - 1;
  auto tooLong = [&]() {
    e->Set(MsgFiles::NameTooLong) << (kMaxArchivePath - room) << kMaxComponent
                                  << (kMaxComponent - room);
    return false;
  };
  if (depotFile.Length() > kIdentMaxLength) return tooLong();
  StrBuf id(depotFile);
  Error bad;
  // Identifier errors are collected apart and merged, so e receives them only on failure.
  CheckIdentifier(&id, IdentAllowSlash | IdentAllowRevChars | IdentAllowWildcards | IdentAllowNumeric,
                  &bad);
  if (bad.Test()) {
    e->Merge(bad);
    return false;
  }
  for (int i = 0; i < depotFile.Length(); i++)
    if (depotFile[i] == '\\') {
      e->Set(MsgFiles::NameBackslash) << depotFile;
      return false;
    }
  const Depot* d = DepotOf(depotFile);
  StrBuf lbrFile;
  if (!d || !d->usable || d->type == 1 || !d->map.Translate(0, depotFile, &lbrFile)) return true;
  // Appending the longest ending tests the worst case that any archive kind and revision number
  // can produce.
  lbrFile.Append(kLongestArchiveEnding);
  if (!DmIsSafeArchivePath(lbrFile)) return tooLong();
  return true;
}

StrBuf DmArchives::NewArchiveFile(const StrPtr& depotFile, int kind, int rev) {
  StrBuf f(depotFile);
  // Only head-only kinds get a per-revision name; the other kinds keep the depot file itself.
  if (LbrKindHeadOnly(kind)) f << ",h" << rev;
  return f;
}
