// RcsArchive: one RCS file in memory -- the administrative header, the
// delta nodes in file order and references to their texts -- with the
// revision relations, check-in and deletion.  Reading is rcsparse.cc,
// check-out rcscheckout.h, writing rcswrite.cc.
//
// Texts are references (RcsText) into bytes the archive does not own (the
// old file's content, kept alive by the caller) or into texts it made
// itself (new contents and deltas, owned here).  Quoting of a text:
//   0  stored bytes with no "@" to treat: copied as they are
//   1  plain bytes: every "@" is doubled when written
//   2  stored "@"-string bytes in which "@@" stands for "@"
//
// Node names are looked up through a hash table; removed nodes (removed >
// 0) stay in the list but are skipped by the writer.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lbr/rcsspill.h"
#include "support/error.h"
#include "support/strbuf.h"

class RcsSink {
 public:
  virtual ~RcsSink() = default;
  virtual void Put(const char* p, int n) = 0;
};

struct RcsText {
  const char* data = nullptr;
  long long len = 0;
  int quote = 0;
  bool present = false;  // a text was given (an absent text writes as "@@")
};

struct RcsPair {
  StrBuf name;
  StrBuf rev;  // empty for an element without a revision
};

struct RcsNode {
  StrBuf rev;
  unsigned hash = 0;
  StrBuf date, author, state;
  std::vector<StrBuf> branches;
  StrBuf next;  // empty: none
  RcsText log;
  RcsText text;
  bool hasDeltaText = false;  // its "log ... text ..." entry was read
  int removed = 0;
};

// How a wanted revision A relates to a node's revision B.
enum RcsRelation {
  RR_EQUAL, RR_MISMATCH, RR_DOWN, RR_UP, RR_ATBRANCH, RR_NUMBRANCH, RR_OUT, RR_IN
};
RcsRelation RcsRelate(const StrPtr& a, const StrPtr& b);

// The 4-bit-per-character hash of a revision name.
unsigned RcsHash(const StrPtr& rev);

class RcsArchive {
 public:
  // Parses a whole archive.  The bytes must outlive the archive.
  // Failure: the cause, then "RCS parse error at line %line%!".
  bool Parse(const char* data, long long len, Error* e);

  RcsNode* Find(const StrPtr& rev);
  RcsNode* HeadNode() { return head.IsEmpty() ? nullptr : Find(head); }

  // One step from n toward revision target (see rcsarchive.cc); null with
  // e set when there is no way on.
  RcsNode* Step(RcsNode* n, const StrPtr& target, Error* e);

  // Stores new content (or a delta) as revision rev; date 0 means now.
  // The old file's bytes must still be alive (deltas are computed from
  // check-outs), and so must content until the archive is written: a new
  // head revision's text refers to it without a copy.  The neighbours'
  // check-outs and the deltas go through spills (rcsspill.h), so a large
  // revision is held in temporary files, not in memory.  file names the
  // archive in messages.
  void Checkin(const StrPtr& rev, const StrPtr& content, const StrPtr& author,
               const StrPtr& state, long long date, const StrPtr& file, Error* e);

  // Marks rev deleted and drops it, with all older revisions, once nothing
  // before them on the trunk needs them.  *removeFile becomes true when no
  // revision that is not deleted is left.
  void DeleteRevision(const StrPtr& rev, bool* removeFile, Error* e);

  // Produces the file in the writer's exact layout, in pieces of at most
  // 4096 bytes.
  void Write(RcsSink* sink) const;
  // The whole file as one buffer (tests, the metadata dump).
  void WriteTo(StrBuf* out) const;

  // A new text owned by the archive (quote 1).
  RcsText Own(StrBuf&& bytes);
  // The same for a finished spill (its bytes stay where the spill keeps
  // them: memory or a mapped temporary file).
  RcsText Own(std::unique_ptr<RcsSpill> spill);

  // Date text "YYYY.MM.DD.hh.mm.ss" (two-digit year before 2000) in local
  // time, and back to seconds (-1 when malformed).
  static void FormatDate(long long t, StrBuf* out);
  static long long ParseDate(const StrPtr& date);

  // -- Header.
  StrBuf head;
  StrBuf branch;
  bool hasBranch = false;
  std::vector<RcsPair> access, symbols, locks;
  bool strict = false;
  RcsText comment, expand, desc;
  bool hasExpand = false;
  std::vector<std::unique_ptr<RcsNode>> nodes;  // file order

  RcsNode* AddNode(const StrPtr& rev, size_t at);

 private:
  void Index(RcsNode* n);
  // The edit script from one text to another, written to a spill.
  std::unique_ptr<RcsSpill> Delta(const StrPtr& from, const StrPtr& to, const StrPtr& file,
                                  Error* e);
  std::unordered_map<std::string, RcsNode*> byName_;
  RcsNode* last_ = nullptr;
  std::deque<StrBuf> owned_;
  std::deque<std::unique_ptr<RcsSpill>> spills_;
};
