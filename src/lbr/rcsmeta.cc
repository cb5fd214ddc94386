/*
 * Turns one RCS archive into journal records of an import depot: one depot row at most once per
 * dumper, and for each trunk revision, oldest first, change, description, revision and revcx rows,
 * plus a head copy and a label row for each symbol naming a trunk revision. Revisions that are not
 * deleted are checked out to get their MD5 digest and size. The dumper's change counter and depot
 * flag carry over from one archive to the next, so successive archives get consecutive change
 * numbers.
 */
#include "lbr/rcsmeta.h"

#include <openssl/evp.h>

#include <vector>

#include "db/dbfield.h"
#include "db/dbrecord.h"
#include "db/dbschema.h"
#include "db/journalfmt.h"
#include "lbr/msglbr.h"
#include "lbr/rcscheckout.h"
#include "lbr/rcsfile.h"

namespace {

// Revision actions and change status as the tables hold them.
enum { kActionAdd = 0, kActionEdit = 1, kActionDelete = 2 };
enum { kChangeSubmitted = 1 };

// One record of a table's current version, filled through the field
// constants: a field the table lacks stops the process, naming it.
class Row {
 public:
  // Looks the table up in the schema and sets up a record of its current version; when the table
  // is missing Ok is false and the caller stops.
  Row(const char* table, Error* e) : name_(table) {
    const DbSchema& s = DbSchema::Get();
    int t = s.Find(StrRef(table), e);
    if (t < 0) return;
    desc_ = &s.Table(t).Current();
    r_.Reset(desc_);
  }
  bool Ok() const { return desc_ != nullptr; }
  Row& Int(const DbFieldRef& f, long long v) {
    r_.SetInt(f, v);
    return *this;
  }
  Row& Str(const DbFieldRef& f, const StrPtr& v) {
    r_.SetStr(f, v);
    return *this;
  }
  Row& Octets(const DbFieldRef& f, const unsigned char* v) {
    r_.SetOctets(f, v);
    return *this;
  }
  void Put(StrBuf* out) { DbJournalFmt::AppendRecord(out, JOP_PUT, StrRef(name_), r_); }

 private:
  const char* name_;
  const DbRecordDesc* desc_ = nullptr;
  DbRecord r_;
};

// Quote-2 texts have every "@@" collapsed, so "a@@b" becomes "a@b"; other quotes are copied as
// they are.
StrBuf Unquoted(const RcsText& t) {
  StrBuf s;
  if (t.quote != 2) {
    s.Set(t.data ? t.data : "", (int)t.len);
    return s;
  }
  for (long long i = 0; i < t.len; i++) {
    s.Append(t.data[i]);
    if (t.data[i] == '@' && i + 1 < t.len && t.data[i + 1] == '@') i++;
  }
  return s;
}

// The archive path without ",v" and without "Attic/" components.
StrBuf ImportName(const StrPtr& path) {
  // Example: "/r/Attic/f,v" becomes "/r/f" after the suffix and the Attic component are removed,
  // then "r/f" once leading slashes are skipped.
  StrBuf in(path);
  if (in.Length() >= 2 && !strcmp(in.Text() + in.Length() - 2, ",v")) in.SetLength(in.Length() - 2);
  StrBuf out;
  const char* p = in.Text();
  const char* end = p + in.Length();
  while (p < end) {
    const char* slash = (const char*)memchr(p, '/', (size_t)(end - p));
    const char* next = slash ? slash + 1 : end;
    if (!(slash && next - p == 6 && !memcmp(p, "Attic/", 6))) out.Append(p, (int)(next - p));
    p = next;
  }
  int skip = 0;
  while (skip < out.Length() && out[skip] == '/') skip++;
  return StrBuf(StrRef(out.Text() + skip, out.Length() - skip));
}

}  // namespace

// Every record goes to a local buffer first, so an error returns with out untouched and the
// counters unchanged.
void RcsMetaDump::Dump(const StrPtr& archivePath, StrBuf* out, Error* e) {
  RcsFile f;
  f.Open(archivePath, RCS_READ, e);
  if (e->Test()) return;
  RcsArchive* a = f.Archive();

  // The trunk, newest first.
  std::vector<RcsNode*> trunk;
  // Follows "next" links from the head, stopping after more steps than there are nodes, so a cycle
  // is reported instead of looping.
  size_t guard = a->nodes.size() + 1;
  for (RcsNode* n = a->HeadNode(); n;) {
    if (guard-- == 0) {
      e->Set(MsgLbr::RcsLoop) << n->rev;
      return;
    }
    trunk.push_back(n);
    if (n->next.IsEmpty()) break;
    RcsNode* next = a->Find(n->next);
    if (!next) {
      e->Set(MsgLbr::RcsRevMissing) << n->next;
      return;
    }
    n = next;
  }
  // A named head that cannot be found is an error; an archive without a head dumps no revisions.
  if (!a->head.IsEmpty() && trunk.empty()) {
    e->Set(MsgLbr::RcsRevMissing) << a->head;
    return;
  }

  StrBuf name = ImportName(archivePath);
  StrBuf depotFile("//import/main/");
  depotFile.Append(name);
  StrBuf archiveFile(archivePath);
  if (archiveFile.Length() >= 2 && !strcmp(archiveFile.Text() + archiveFile.Length() - 2, ",v"))
    archiveFile.SetLength(archiveFile.Length() - 2);

  StrBuf lines;
  // The depot row is written only with the first archive a dumper finishes.
  if (!depotDone_) {
    Row d("db.depot", e);
    if (!d.Ok()) return;
    d.Str(DPname, StrRef("import")).Int(DPtype, 0).Str(DPmap, StrRef("import/...")).Put(&lines);
  }

  // Revision i+1 of this archive gets change firstChange+i+1, so changes follow on from the
  // previous archive's.
  int firstChange = change_;
  int count = (int)trunk.size();
  for (int i = 0; i < count; i++) {
    RcsNode* n = trunk[(size_t)(count - 1 - i)];  // oldest first
    int revNo = i + 1;
    int change = firstChange + revNo;
    long long date = RcsArchive::ParseDate(n->date);
    // An unreadable date is recorded as 0.
    if (date < 0) date = 0;
    StrBuf log = Unquoted(n->log);
    bool deleted = n->state == "dead" || n->state == "deleted";

    // Deleted revisions are not checked out and keep an all-zero digest and a size of -1.
    unsigned char digest[16] = {0};
    long long size = -1;
    if (!deleted) {
      RcsCheckout co;
      if (!co.Start(a, n->rev, archivePath, e)) return;
      StrBuf content;
      co.ReadAll(&content);
      unsigned len = 16;
      EVP_Digest(content.Text(), (size_t)content.Length(), digest, &len, EVP_md5(), nullptr);
      size = content.Length();
    }

    // The revision with its db.revcx row and, for the head, its db.revhx
    // or db.revdx copy: the tables the server keeps beside db.rev.  (The
    // changes are submitted ones: db.changex holds only pending changes.)
    int action = deleted ? kActionDelete : revNo == 1 ? kActionAdd : kActionEdit;
    Row c("db.change", e);
    Row ds("db.desc", e);
    Row x("db.revcx", e);
    if (!c.Ok() || !ds.Ok() || !x.Ok()) return;
    c.Int(CHchange, change).Int(CHkey, change).Str(CHclient, StrRef("IMPORT"))
        .Str(CHuser, n->author).Int(CHdate, date).Int(CHstatus, kChangeSubmitted)
        .Str(CHdesc, log).Put(&lines);
    ds.Int(DEkey, change).Str(DEdesc, log).Put(&lines);
    bool head = revNo == count;
    // Every revision gets a db.rev row; only the newest also gets a copy in db.revdx when deleted
    // or db.revhx otherwise.
    for (const char* table : {"db.rev", head ? (deleted ? "db.revdx" : "db.revhx") : nullptr}) {
      if (!table) continue;
      Row r(table, e);
      if (!r.Ok()) return;
      r.Str(REdfile, depotFile).Int(RErev, revNo).Int(REtype, 0).Int(REaction, action)
          .Int(REchange, change).Int(REdate, date).Int(REmodtime, date)
          .Octets(REdigest, digest).Int(REsize, size).Str(REafile, archiveFile)
          .Str(REarev, n->rev).Int(REatype, 0).Put(&lines);
    }
    x.Int(RXchange, change).Str(RXdfile, depotFile).Int(RXrev, revNo).Int(RXaction, action)
        .Put(&lines);
  }
  // A symbol whose revision is not on the trunk produces no label; the label's revision is the
  // trunk position counted from the oldest.
  for (const RcsPair& sym : a->symbols) {
    for (int i = 0; i < count; i++) {
      if (trunk[(size_t)(count - 1 - i)]->rev != sym.rev) continue;
      Row l("db.label", e);
      if (!l.Ok()) return;
      l.Str(LAname, sym.name).Str(LAfile, depotFile).Int(LArev, i + 1).Put(&lines);
    }
  }
  // Only a whole archive's records go out.
  out->Append(lines);
  // Advances the change counter by the number of revisions written, ready for the next archive.
  change_ += count;
  depotDone_ = true;
}
