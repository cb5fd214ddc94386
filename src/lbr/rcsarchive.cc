/*
 * Holds the parsed revision tree of an RCS archive and edits it. RcsRelate compares two dotted
 * revision names field by field. Step walks one link toward a target, Checkin inserts or replaces
 * a trunk revision, and DeleteRevision marks and unlinks revisions. Nodes are owned by nodes,
 * found by name through byName_, and last_ caches the latest lookup. Texts made during Checkin are
 * kept alive in spills_ or owned_, because a node's RcsText only points at its bytes.
 */
#include "lbr/rcsarchive.h"

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "diff/diff.h"
#include "lbr/msglbr.h"
#include "lbr/rcscheckout.h"

unsigned RcsHash(const StrPtr& rev) {
  unsigned h = 0;
  // Shift-xor over the bytes; on long names the high bits of early bytes are shifted out.
  for (int i = 0; i < rev.Length(); i++) h = (h << 4) ^ (unsigned char)rev[i];
  return h;
}

namespace {

// Field i of a revision name (digits between dots), as a view.
struct Fields {
  std::vector<StrRef> f;
  explicit Fields(const StrPtr& r) {
    int start = 0;
    for (int i = 0; i <= r.Length(); i++) {
      if (i == r.Length() || r[i] == '.') {
        f.emplace_back(r.Text() + start, i - start);
        start = i + 1;
      }
    }
  }
};

// Numeric comparison of two digit strings of any length.
int CompareNumber(const StrRef& a, const StrRef& b) {
  // Leading zeros are skipped, so "007" equals "7". The longer remainder is the larger number;
  // remainders of equal length compare bytewise.
  int i = 0, j = 0;
  while (i < a.Length() && a[i] == '0') i++;
  while (j < b.Length() && b[j] == '0') j++;
  int la = a.Length() - i, lb = b.Length() - j;
  if (la != lb) return la < lb ? -1 : 1;
  int c = memcmp(a.Text() + i, b.Text() + j, (size_t)la);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

RcsRelation RcsRelate(const StrPtr& a, const StrPtr& b) {
  Fields fa(a), fb(b);
  size_t n = fa.f.size(), m = fb.f.size();
  for (size_t i = 0;; i++) {
    if (i == n) return i == m ? RR_EQUAL : RR_MISMATCH;
    if (i == m) return (m % 2 == 0) ? RR_ATBRANCH : RR_NUMBRANCH;
    int c = CompareNumber(fa.f[i], fb.f[i]);
    if (c == 0) continue;
    size_t field = i + 1;  // counted from 1
    if (field <= 2) return c < 0 ? RR_DOWN : RR_UP;
    if (field % 2 == 1) return RR_MISMATCH;
    return c > 0 ? RR_OUT : RR_IN;
  }
}

// Sets both the hash and the name index; when two nodes share a name, the last one indexed wins.
void RcsArchive::Index(RcsNode* n) {
  n->hash = RcsHash(n->rev);
  byName_[std::string(n->rev.Text(), (size_t)n->rev.Length())] = n;
}

RcsNode* RcsArchive::Find(const StrPtr& rev) {
  // last_ answers repeated lookups of the same name without a map search.
  if (last_ && last_->rev == rev) return last_;
  auto it = byName_.find(std::string(rev.Text(), (size_t)rev.Length()));
  if (it == byName_.end()) return nullptr;
  last_ = it->second;
  return last_;
}

RcsNode* RcsArchive::AddNode(const StrPtr& rev, size_t at) {
  auto node = std::make_unique<RcsNode>();
  node->rev.Set(rev);
  RcsNode* n = node.get();
  // An index past the end appends.
  if (at > nodes.size()) at = nodes.size();
  nodes.insert(nodes.begin() + (long)at, std::move(node));
  Index(n);
  return n;
}

RcsText RcsArchive::Own(std::unique_ptr<RcsSpill> spill) {
  spills_.push_back(std::move(spill));
  StrRef c = spills_.back()->Content();
  RcsText t;
  t.data = c.Text();
  t.len = c.Length();
  // The RcsText points into the spill's content, which stays valid while the spill is held in
  // spills_.
  t.quote = 1;
  t.present = true;
  return t;
}

RcsText RcsArchive::Own(StrBuf&& bytes) {
  owned_.emplace_back(std::move(bytes));
  RcsText t;
  t.data = owned_.back().Text();
  t.len = owned_.back().Length();
  t.quote = 1;
  t.present = true;
  return t;
}

// Takes one step from n toward target. An equal target returns n. A target lower on the line or
// further out on the branch follows next. A target on a branch of n follows the last listed branch
// that leads to it. A target above n or on another line is RcsNoSuchRev.
RcsNode* RcsArchive::Step(RcsNode* n, const StrPtr& target, Error* e) {
  RcsRelation r = RcsRelate(target, n->rev);
  RcsNode* to = nullptr;
  switch (r) {
    case RR_EQUAL:
      return n;
    case RR_MISMATCH:
    case RR_UP:
    case RR_IN:
      e->Set(MsgLbr::RcsNoSuchRev) << target;
      return nullptr;
    case RR_DOWN:
    case RR_OUT:
      if (n->next.IsEmpty()) {
        e->Set(MsgLbr::RcsNoRevAfter) << n->rev;
        return nullptr;
      }
      to = Find(n->next);
      if (!to) {
        e->Set(MsgLbr::RcsRevMissing) << n->next;
        return nullptr;
      }
      break;
    case RR_ATBRANCH:
    case RR_NUMBRANCH: {
      const StrBuf* pick = nullptr;
      for (const StrBuf& b : n->branches) {
        RcsRelation br = RcsRelate(target, b);
        if (br == RR_EQUAL || br == RR_ATBRANCH || br == RR_NUMBRANCH || br == RR_OUT) pick = &b;
      }
      if (!pick) {
        e->Set(MsgLbr::RcsNoSuchBranch) << target;
        return nullptr;
      }
      to = Find(*pick);
      if (!to) {
        e->Set(MsgLbr::RcsRevMissing) << *pick;
        return nullptr;
      }
      break;
    }
  }
  // The step must move away from n. A node that relates back as equal, above, inward or on another
  // line means the links loop, which is reported as RcsLoop.
  RcsRelation back = RcsRelate(to->rev, n->rev);
  if (back == RR_EQUAL || back == RR_MISMATCH || back == RR_UP || back == RR_IN) {
    e->Set(MsgLbr::RcsLoop) << n->rev;
    return nullptr;
  }
  return to;
}

void RcsArchive::FormatDate(long long t, StrBuf* out) {
  // Zero means the current time.
  if (!t) t = (long long)time(nullptr);
  time_t tt = (time_t)t;
  struct tm tmv;
  // If localtime fails, every field is zero and the year becomes 1900.
  if (!localtime_r(&tt, &tmv)) memset(&tmv, 0, sizeof tmv);
  char buf[64];
  int year = tmv.tm_year + 1900;
  // Years before 2000 are written as two digits and later years as four, followed by month, day,
  // hour, minute and second, each two digits and separated by dots.
  if (year < 2000)
    snprintf(buf, sizeof buf, "%02d.%02d.%02d.%02d.%02d.%02d", year - 1900, tmv.tm_mon + 1,
             tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  else
    snprintf(buf, sizeof buf, "%04d.%02d.%02d.%02d.%02d.%02d", year, tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  out->Set(buf);
}

long long RcsArchive::ParseDate(const StrPtr& date) {
  int v[6] = {0, 0, 0, 0, 0, 0};
  int k = 0;
  // Only the first 19 characters are read, which covers the four-digit form. At least five dots
  // are needed. An empty field, a field already over 100000 when another digit comes, or any other
  // character gives -1.
  int n = date.Length() < 19 ? date.Length() : 19;
  bool digit = false;
  for (int i = 0; i < n && k < 6; i++) {
    char c = date[i];
    if (c >= '0' && c <= '9') {
      if (v[k] > 100000) return -1;
      v[k] = v[k] * 10 + (c - '0');
      digit = true;
    } else if (c == '.' && digit) {
      k++;
      digit = false;
    } else {
      return -1;
    }
  }
  if (k < 5) return -1;
  struct tm tmv;
  memset(&tmv, 0, sizeof tmv);
  int year = v[0];
  // Two-digit years are read as years since 1900; four-digit years are converted to that form.
  if (year > 99) year -= 1900;
  tmv.tm_year = year;
  tmv.tm_mon = v[1] - 1;
  tmv.tm_mday = v[2];
  tmv.tm_hour = v[3];
  tmv.tm_min = v[4];
  tmv.tm_sec = v[5];
  // mktime works in local time and decides daylight saving itself, in line with the localtime call
  // in FormatDate.
  tmv.tm_isdst = -1;
  return (long long)mktime(&tmv);
}

namespace {

// Diff output into a spill.
class SpillOutput : public DiffOutput {
 public:
  explicit SpillOutput(RcsSpill* s) : s_(s) {}
  void Write(const char* p, int n, Error* e) override { s_->Write(p, n, e); }
  void Close(Error*) override {}

 private:
  RcsSpill* s_;
};

// Revision rev checked out into a spill.
std::unique_ptr<RcsSpill> CheckoutSpill(RcsArchive* a, const StrPtr& rev, const StrPtr& file,
                                        Error* e) {
  RcsCheckout co;
  if (!co.Start(a, rev, file, e)) return nullptr;
  auto spill = std::make_unique<RcsSpill>();
  char buf[65536];
  // Reads the whole revision in 64 KiB blocks; a failed start or any error gives nullptr.
  for (int n; !e->Test() && (n = co.Read(buf, sizeof buf)) > 0;) spill->Write(buf, n, e);
  spill->Finish(e);
  if (e->Test()) return nullptr;
  return spill;
}

}  // namespace

// Builds the RCS edit script that turns from into to. The diff's own errors are merged into e and
// followed by RcsDiffFailed.
std::unique_ptr<RcsSpill> RcsArchive::Delta(const StrPtr& from, const StrPtr& to,
                                            const StrPtr& file, Error* e) {
  auto script = std::make_unique<RcsSpill>();
  DiffFlags flags;
  flags.form = DiffForm::rcs;
  Diff d;
  d.SetFast(true);
  SpillOutput out(script.get());
  d.SetOutput(&out);
  d.DiffInPlace(from, to, flags);
  Error de;
  d.Print(flags, &de);
  d.Close(&de);
  if (!de.Test()) script->Finish(&de);
  if (de.Test()) {
    e->Merge(de);
    e->Set(MsgLbr::RcsDiffFailed) << file;
    return nullptr;
  }
  StrRef text = script->Content();
  // A script that does not start with an 'a' or 'd' command is refused, quoting at most 127 bytes
  // of its first line. An empty script, for identical texts, is accepted.
  if (text.Length() && text[0] != 'a' && text[0] != 'd') {
    const char* nl = (const char*)memchr(text.Text(), '\n', (size_t)text.Length());
    int n = nl ? (int)(nl - text.Text()) : text.Length();
    if (n > 127) n = 127;
    e->Set(MsgLbr::RcsDeltaMangled) << StrRef(text.Text(), n);
    e->Set(MsgLbr::RcsDiffFailed) << file;
    return nullptr;
  }
  return script;
}

// Places rev on the trunk by walking down from head. Newer revisions passed on the way become
// pred, the first older one becomes succ, and an equal revision is replaced in place. With head
// 1.3 and next 1.1, checking in 1.2 gives pred 1.3 and succ 1.1. 1.2 is then stored as a delta
// from 1.3, 1.1's text becomes the delta from 1.2, and the links become 1.3 to 1.2 to 1.1.
void RcsArchive::Checkin(const StrPtr& rev, const StrPtr& content, const StrPtr& author,
                         const StrPtr& state, long long date, const StrPtr& file, Error* e) {
  if (author.IsEmpty() || state.IsEmpty()) {
    e->Set(MsgLbr::RcsAuthorStateEmpty);
    return;
  }
  auto fail = [&]() { e->Set(MsgLbr::RcsCheckinFailed) << file << rev; };

  // Find the place of rev: the newer neighbour (pred) and the older (succ).
  RcsNode* pred = nullptr;
  RcsNode* succ = nullptr;
  RcsNode* self = nullptr;
  RcsNode* n = head.IsEmpty() ? nullptr : Find(head);
  if (!head.IsEmpty() && !n) {
    e->Set(MsgLbr::RcsRevMissing) << head;
    return fail();
  }
  // The walk may visit at most one more node than exist; going past that means the next links
  // loop.
  size_t guard = nodes.size() + 1;
  while (n) {
    if (guard-- == 0) {
      e->Set(MsgLbr::RcsLoop) << n->rev;
      return fail();
    }
    RcsRelation r = RcsRelate(rev, n->rev);
    if (r == RR_EQUAL) {
      self = n;
      if (!n->next.IsEmpty()) {
        succ = Find(n->next);
        if (!succ) {
          e->Set(MsgLbr::RcsRevMissing) << n->next;
          return fail();
        }
      }
      break;
    }
    if (r == RR_UP || r == RR_IN) {
      succ = n;
      break;
    }
    if (r == RR_MISMATCH) {
      e->Set(MsgLbr::RcsNoSuchRev) << rev;
      return fail();
    }
    if (r == RR_ATBRANCH || r == RR_NUMBRANCH) {
      // Branch revisions hold forward deltas; the server only ever stores
      // trunk revisions, so a check-in onto a branch is refused.
      bool any = false;
      for (const StrBuf& b : n->branches) {
        RcsRelation br = RcsRelate(rev, b);
        if (br == RR_EQUAL || br == RR_ATBRANCH || br == RR_NUMBRANCH || br == RR_OUT) any = true;
      }
      if (!any)
        e->Set(MsgLbr::RcsNoBranchToRev) << rev;
      else
        e->Set(MsgLbr::RcsBranchCheckin) << rev;
      return fail();
    }
    // DOWN or OUT: further along.
    pred = n;
    if (n->next.IsEmpty()) break;
    RcsNode* nx = Find(n->next);
    if (!nx) {
      e->Set(MsgLbr::RcsRevMissing) << n->next;
      return fail();
    }
    n = nx;
  }

  // Contents of the neighbours, before any text changes.
  std::unique_ptr<RcsSpill> predContent, succContent;
  // Both neighbours are checked out before any text is replaced, because each check-out is rebuilt
  // from the current stored texts.
  if (pred && !(predContent = CheckoutSpill(this, pred->rev, file, e))) return fail();
  if (succ && !(succContent = CheckoutSpill(this, succ->rev, file, e))) return fail();
  std::unique_ptr<RcsSpill> succText, selfText;
  if (succ && !(succText = Delta(content, succContent->Content(), file, e))) return fail();
  if (pred && !(selfText = Delta(predContent->Content(), content, file, e))) return fail();

  if (!self) {
    // The new node goes just after pred in nodes, or first when it is the new head.
    size_t at = 0;
    if (pred) {
      for (size_t i = 0; i < nodes.size(); i++)
        if (nodes[i].get() == pred) at = i + 1;
    }
    self = AddNode(rev, at);
  }
  FormatDate(date, &self->date);
  self->author.Set(author);
  self->state.Set(state);
  self->removed = 0;
  self->hasDeltaText = true;
  if (succ) succ->text = Own(std::move(succText));
  if (pred) {
    self->text = Own(std::move(selfText));
  } else {
    // The new head is the content itself, read where the caller keeps it.
    self->text = RcsText{content.Text(), content.Length(), 1, true};
  }
  if (pred)
    pred->next.Set(rev);
  else
    head.Set(rev);
  if (succ)
    self->next.Set(succ->rev);
  else
    self->next.Clear();
}

void RcsArchive::DeleteRevision(const StrPtr& rev, bool* removeFile, Error* e) {
  *removeFile = false;
  RcsNode* a = Find(rev);
  if (!a || a->removed) {
    e->Set(MsgLbr::RcsNoRevToDelete) << rev;
    return;
  }
  a->state.Set("deleted");

  // Everything from a on along next must be deleted and without branches
  // before the tail can go.
  std::vector<RcsNode*> tail;
  size_t guard = nodes.size() + 1;
  for (RcsNode* n = a; n; n = n->next.IsEmpty() ? nullptr : Find(n->next)) {
    if (guard-- == 0) {
      e->Set(MsgLbr::RcsLoop) << n->rev;
      return;
    }
    if (n->state != "deleted" || !n->branches.empty()) return;
    tail.push_back(n);
  }
  for (RcsNode* n : tail) n->removed++;

  // Cut the link that led to a: the head, a next, or (for the first
  // revision of a branch) the branch point's list of branches.
  if (head == rev) {
    head.Clear();
  } else {
    for (auto& n : nodes) {
      if (n->removed) continue;
      // Only live nodes are unlinked; a link held by a removed node is left in place.
      if (n->next == rev) n->next.Clear();
      n->branches.erase(std::remove(n->branches.begin(), n->branches.end(), rev),
                        n->branches.end());
    }
  }

  // Nothing left that is not deleted: the archive goes.
  bool live = false;
  guard = nodes.size() + 1;
  // Checks the trunk from the possibly cleared head; an empty head leaves live false, so the file
  // is to be removed.
  for (RcsNode* n = head.IsEmpty() ? nullptr : Find(head); n && guard--;
       n = n->next.IsEmpty() ? nullptr : Find(n->next)) {
    if (n->state != "deleted") live = true;
  }
  *removeFile = !live;
}
