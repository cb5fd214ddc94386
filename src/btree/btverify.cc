// The structural walk used by verification and repair, the statistics
// text, and the node dump.  The walk reads pages without trusting them:
// every bound is checked before use and every page is visited at most
// once, so damaged files give reports, never crashes or endless loops.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "btree/btformat.h"
#include "btree/btfree.h"
#include "btree/btnode.h"
#include "btree/btree.h"
#include "btree/msgbtree.h"

using namespace btfmt;

namespace {

// Walks a tree file's pages to verify it, to gather statistics, or prints a single node. A Walker
// holds one pass's state: a mark per page so each page is claimed once, a flag per problem kind,
// counters in a BTVerifyResult, the depth of the first leaf, and the last leaf key so order is
// checked across the whole tree. Verify walks the main tree, then the free-page tree with its own
// depth and key state, then the free list. It then counts unmarked pages as orphans, frees them
// when repairing, and prints stats. StatText runs only a quiet main-tree walk, and DumpNode
// decodes one page without walking.
constexpr int kMaxWalkDepth = 48;

void Printf(StrBuf* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a 512-byte stack buffer and appends the result to out; a negative vsnprintf return
// appends nothing.
void Printf(StrBuf* out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it would have needed, so a 600-character message gives n 600, cut
  // to the 511 bytes actually stored before the terminating NUL.
  if (n > (int)sizeof buf - 1) n = (int)sizeof buf - 1;
  if (n > 0) out->Append(buf, n);
}

// Each kind has one summary line; kProblemKinds sizes both kProblemText and Walker::found_, so a
// new kind needs its text at the same index.
enum Problem {
  kBeyond, kCircular, kNotFree, kUnreadable, kUnconnected, kInvalid, kMulti, kOrder,
  kLevels, kContents, kItems, kProblemKinds
};

const char* const kProblemText[kProblemKinds] = {
    "pages beyond the size of the file",
    "circular free list",
    "free list pages which are not marked as free",
    "pages which are not readable",
    "pages which are not connect to tree or freelist",
    "pages which are not valid or uninterpretable",
    "pages which are visited multiple times in tree and freelist",
    "data is out of order - table restore required",
    "B-tree does not have consistant level count",
    "pages of uninterpretable contents found",
    "items within pages have structual problems",
};

// Zero means unvisited, so any nonzero mark turns a second visit into a reported duplicate; kList
// is kept apart from kFree so the free-list loop can tell a loop in its own links from a page also
// used elsewhere.
enum Mark : uint8_t { kNone = 0, kTree = 1, kFree = 2, kList = 3 };

// Checks the node header and entry bounds of a raw page; entry-level
// problems (flags, keys) are left to the caller.
bool HeaderSane(const BTNode& n) {
  int lower = n.Lower(), upper = n.Upper(), ps = n.PageSize();
  // The header area must fit before the pointers begin, lower must sit an even distance past it,
  // and lower <= upper <= page size keeps the gap between them non-negative.
  if (lower < kNodeHeader || (lower - kNodeHeader) % 2 || lower > upper || upper > ps)
    return false;
  for (int i = 0; i < n.Count(); i++) {
    int off = n.Offset(i);
    // Each entry must start at or above upper, be 4-byte aligned and leave room for its fixed
    // entry header inside the page.
    if (off < upper || off % 4 || off + kEntHeader > ps) return false;
    uint64_t k = n.KeySize(i), d = n.IsLeaf() ? n.DataWord(i) : 0;
    // Summed in 64 bits so a huge key or data size cannot wrap; internal nodes add no data word,
    // so only their key size counts.
    if ((uint64_t)off + kEntHeader + k + d > (uint64_t)ps) return false;
  }
  return true;
}

// Fields are public because Verify and StatText set end_ and mark_ before walking and read the
// results directly afterwards.
class Walker {
 public:
  Walker(BTree* t, StrBuf* out, bool quiet) : t_(t), out_(out), quiet_(quiet) {}

  BTree* t_;
  StrBuf* out_;
  bool quiet_;
  // Highest page number a reference may name; mark_ is sized end_ + 1 so it is indexed by page
  // number.
  uint32_t end_ = 0;
  std::vector<uint8_t> mark_;
  bool found_[kProblemKinds] = {};
  BTVerifyResult res_;
  // -1 until the first leaf is reached; the root counts as depth 1.
  long leafDepth_ = -1;
  long internalEntries_ = 0;
  // Sum of free bytes over main-tree leaves, turned into a percentage by Verify.
  double leafFree_ = 0;
  // Main-tree leaf page numbers in key order, the input for the offset sum, wrinkle factor and
  // misordering buckets.
  std::vector<uint32_t> leafOrder_;
  // Previous leaf key across page boundaries, so a leaf's first key is compared with the prior
  // leaf's last.
  StrBuf lastKey_;
  bool haveLast_ = false;

  // The flag and the problem count are set even when quiet, so StatText still counts problems
  // while printing none.
  void Report(Problem p, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
    found_[p] = true;
    res_.problems++;
    if (quiet_) return;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > (int)sizeof buf - 1) n = (int)sizeof buf - 1;
    if (n > 0) out_->Append(buf, n);
  }

  // A pinned raw page, or null (reported).
  BTPage* Read(uint32_t pg, Error* e) {
    bool missing = false;
    Error re;
    BTPage* p = t_->Cache()->Get(pg, &missing, &re);
    (void)e;
    if (!p) Report(kUnreadable, "could not read page %u\n", pg);
    return p;
  }

  // Every visit goes through here: page 0, numbers past end_ and already-marked pages are reported
  // and refused, which stops cycles and shared subtrees from being walked twice.
  bool Claim(uint32_t pg, uint32_t from, Mark m) {
    if (pg < 1 || pg > end_) {
      Report(kBeyond, "page number %u out of range from page %u\n", pg, from);
      return false;
    }
    if (mark_[pg]) {
      Report(kMulti, "problem on node %u\n", pg);
      return false;
    }
    mark_[pg] = m;
    return true;
  }

  // The chain length in bytes, not a terminator, fixes how many pages are followed: with per 4032
  // and len 10000, (10000 + 4031) / 4032 gives 3 pages, and the third page's next link is never
  // followed.
  void WalkChain(uint32_t first, uint32_t len, uint32_t from, Error* e) {
    int per = t_->PageSize() - kNodeHeader;
    uint64_t pages = ((uint64_t)len + per - 1) / per;
    res_.overflowChains++;
    uint32_t pg = first;
    for (uint64_t i = 0; i < pages; i++) {
      if (!Claim(pg, from, kTree)) return;
      BTPage* p = Read(pg, e);
      if (!p) return;
      BTNode n(p->data, t_->PageSize());
      // A chain page must name itself, be an overflow page and not be freed; its next link is read
      // before the page is released.
      bool ok = n.Pgno() == pg && n.Kind() == kOverflow && !n.IsFreed();
      uint32_t next = n.NextPg();
      t_->Cache()->Release(p);
      if (!ok) {
        Report(kInvalid, "problem on node %u\n", pg);
        return;
      }
      res_.overflowPages++;
      from = pg;
      pg = next;
    }
  }

  // The kind the children of an internal node at depth must have: every
  // leaf is at the depth of the first one found; before that, the kind of
  // the first child whose header is sound (0 when none is).
  uint32_t ChildKind(const BTNode& n, int depth) {
    // Once a leaf depth is known, depth alone decides: with leaves at depth 3, children of a
    // depth-2 node must be leaves.
    if (leafDepth_ >= 0) return depth + 1 == leafDepth_ ? kLeaf : kInternal;
    for (int i = 0; i < n.Count(); i++) {
      uint32_t pg = n.Child(i);
      if (pg < 1 || pg > end_) continue;
      bool missing = false;
      Error re;
      // Only peeks at the child without claiming it, so the later Walk still claims and checks it
      // in full.
      BTPage* p = t_->Cache()->Get(pg, &missing, &re);
      if (!p) continue;
      BTNode cn(p->data, t_->PageSize());
      uint32_t kind = cn.Kind();
      bool sound = cn.Pgno() == pg && !cn.IsFreed() && (kind == kLeaf || kind == kInternal) &&
                   HeaderSane(cn);
      t_->Cache()->Release(p);
      if (sound) return kind;
    }
    return 0;
  }

  // Walks one subtree.  lo/hi bound its keys (hi exclusive) when given;
  // expect is the kind of node the tree needs here (0: not known), which
  // names a page whose header is damaged.
  void Walk(const BTree::Ctx& c, uint32_t pg, uint32_t from, int depth, const StrBuf* lo,
            const StrBuf* hi, Error* e, uint32_t expect = 0) {
    // Bounds recursion on damaged trees so a deep chain of bad internal pages cannot exhaust the
    // stack.
    if (depth > kMaxWalkDepth) {
      Report(kLevels, "problem on node %u\n", pg);
      return;
    }
    if (!Claim(pg, from, kTree)) return;
    BTPage* p = Read(pg, e);
    if (!p) return;
    int ps = t_->PageSize();
    // The copy lets the cache page be released at once, so no pages stay pinned through the
    // recursion below.
    std::vector<char> copy(p->data, p->data + ps);
    t_->Cache()->Release(p);
    BTNode n(copy.data(), ps);
    bool isRoot = depth == 1;
    uint32_t tid = n.TreeId();
    bool leaf = n.Kind() == kLeaf;
    // A tree id of 0 is accepted as well as this tree's own id.
    if (n.Pgno() != pg || n.IsFreed() || (n.Kind() != kLeaf && n.Kind() != kInternal) ||
        (tid != c.treeid && tid != 0) || !HeaderSane(n)) {
      // The parent's expected kind names the page when known, since the page's own kind field may
      // be what is damaged.
      if (expect ? expect == kLeaf : leaf)
        Report(kInvalid, "leaf page %u in tree has corrupt header\n", pg);
      else Report(kInvalid, "internal page %u in tree has corrupt header\n", pg);
      return;
    }
    int cnt = n.Count();
    const BTKeyOrder* ord = c.order;
    if (leaf) {
      // Only the main tree feeds leaf statistics; the free-page tree is checked for structure
      // alone.
      if (c.main) {
        res_.leafs++;
        leafOrder_.push_back(pg);
        leafFree_ += n.FreeSpace();
      }
      if (cnt == 0 && !isRoot) Report(kContents, "leaf page %u in tree has zero entries\n", pg);
      if (leafDepth_ < 0) leafDepth_ = depth;
      else if (leafDepth_ != depth) Report(kLevels, "problem on node %u\n", pg);
      for (int i = 0; i < cnt; i++) {
        uint8_t f = n.EntFlags(i);
        // Only the overflow flag is allowed, and an overflow entry's data word must equal the tag
        // size, since its data is the tag naming the chain.
        if ((f & ~kEntOverflow) || ((f & kEntOverflow) && n.DataWord(i) != kTagSize)) {
          Report(kItems, "bad flags %x pg %u item %d\n", f, pg, i);
          continue;
        }
        if (c.main) res_.items++;
        const char* k = n.Key(i);
        int kl = (int)n.KeySize(i);
        // A key must exceed the previous leaf key, be at least lo and below hi; it becomes the
        // last key even when out of order, so the next key is compared with it.
        if ((haveLast_ && ord->Compare(lastKey_.Text(), lastKey_.Length(), k, kl) >= 0) ||
            (lo && ord->Compare(k, kl, lo->Text(), lo->Length()) < 0) ||
            (hi && ord->Compare(k, kl, hi->Text(), hi->Length()) >= 0))
          Report(kOrder, "problem on node %u\n", pg);
        lastKey_.Set(k, kl);
        haveLast_ = true;
        if (!c.main) {
          // A run of free pages: key = last page, data = length.
          if (kl != 4 || n.DataWord(i) != 4 || (f & kEntOverflow)) {
            Report(kItems, "problem on node %u\n", pg);
            continue;
          }
          // e.g. last 20, len 3 claims pages 18, 19 and 20 as free; len above last would start the
          // run below page 1.
          uint32_t last = BTFreeData::Decode(k), len = BTFreeData::Decode(n.Data(i));
          if (len == 0 || len > last) {
            Report(kItems, "problem on node %u\n", pg);
            continue;
          }
          // q != 0 ends the loop if q wraps after the largest page number; the first refused Claim
          // drops the rest of the run.
          for (uint32_t q = last - len + 1; q <= last && q != 0; q++) {
            if (!Claim(q, pg, kFree)) break;
            res_.free++;
          }
        } else if (f & kEntOverflow) {
          BTOFDataTag tag;
          tag.Load(n.Data(i), kTagSize);
          WalkChain(tag.First(), tag.Length(), pg, e);
        }
      }
      return;
    }
    if (c.main) {
      res_.internal++;
      internalEntries_ += cnt;
    }
    if (cnt == 0) {
      Report(kContents, "internal page %u in tree has zero entries\n", pg);
      return;
    }
    for (int i = 0; i < cnt; i++) {
      if (n.EntFlags(i)) Report(kItems, "internal bad flags %x pg %u item %d\n", n.EntFlags(i), pg, i);
      // Key 0 must be empty; its child is bounded below only by this node's own lo.
      if (i == 0 && n.KeySize(0) != 0) Report(kItems, "internal bad ksize pg %u item %d\n", pg, i);
    }
    // Computed once before the children are walked, so all of them are judged against the same
    // kind.
    uint32_t childKind = ChildKind(n, depth);
    for (int i = 0; i < cnt; i++) {
      StrBuf clo, chi;
      const StrBuf* l = lo;
      const StrBuf* h = hi;
      // Child i holds keys in [key i, key i+1); child 0 inherits lo and the last child inherits
      // hi, e.g. keys (empty, f, m) give children [lo, f), [f, m) and [m, hi).
      if (i > 0) {
        clo.Set(n.Key(i), (int)n.KeySize(i));
        l = &clo;
        // Starts at i > 1 because key 0 is empty and takes no part in ordering.
        if (i > 1 && ord->Compare(n.Key(i - 1), (int)n.KeySize(i - 1), n.Key(i),
                                  (int)n.KeySize(i)) >= 0)
          Report(kOrder, "problem on node %u\n", pg);
      }
      if (i + 1 < cnt) {
        chi.Set(n.Key(i + 1), (int)n.KeySize(i + 1));
        h = &chi;
      }
      Walk(c, n.Child(i), pg, depth + 1, l, h, e, childKind);
    }
  }
};

}  // namespace

// Repair needs the tree open with a write lock; otherwise NotSupported is raised and zero counts
// are returned.
BTVerifyResult BTree::Verify(bool repair, StrBuf* out, Error* e) {
  Walker w(this, out, false);
  if (!IsOpen() || (repair && lockMode_ != BT_LOCK_WRITE)) {
    Fail(MsgBtree::NotSupported, e);
    return w.res_;
  }
  w.end_ = PageLimit(e);
  if (e->Test()) return w.res_;
  off_t size = file_.Size(e);
  uint32_t filePages = size > 0 ? (uint32_t)(size / pageSize_) : 0;
  // A page limit below the effective end page means pages exist past what the walk may reach; this
  // is counted and summarised without its own message.
  if (w.end_ < EffectiveEndPage(e)) w.found_[kBeyond] = true, w.res_.problems++;
  if (!emptyFile_ && hdr_[0] != kMagic && hdr_[0] != kOldMagic) {
    Printf(out, "bad meta page!\n");
    w.res_.problems++;
  }
  w.mark_.assign((size_t)w.end_ + 1, kNone);
  w.mark_[0] = kTree;

  // Main tree.
  {
    bool missing = false;
    Error re;
    // A failed read of page 1 means nothing can be recovered, while a page that is merely missing
    // is an empty tree never written.
    BTPage* rp = cache_->Get(1, &missing, &re);
    if (!rp && !missing) {
      Printf(out, "problem on ROOT node!\nCorrupt ROOT - no data can be recovered\n");
      w.found_[kUnreadable] = true;
      w.res_.problems++;
    } else if (rp) {
      BTNode rn(rp->data, pageSize_);
      bool bad = rn.Pgno() != 1 || (rn.Kind() != kLeaf && rn.Kind() != kInternal) ||
                 rn.IsFreed() || !HeaderSane(rn);
      cache_->Release(rp);
      if (bad) {
        Printf(out, "problem on ROOT node!\nCorrupt ROOT - no data can be recovered\n");
        w.found_[kInvalid] = true;
        w.res_.problems++;
        w.mark_[1] = kTree;
      } else {
        w.Walk(main_, 1, 0, 1, nullptr, nullptr, e);
      }
    } else {
      w.mark_[1] = kTree;  // not written yet: an empty tree
    }
  }
  // Taken before the free-page tree walk, which reuses leafDepth_.
  long levels = w.leafDepth_ < 0 ? 0 : w.leafDepth_;

  // Free-page tree.
  if (hdr_[5]) {
    uint32_t ar = hdr_[5];
    // The free-page tree root must not already belong to the main tree.
    if (ar <= w.end_ && w.mark_[ar]) {
      Printf(out, "Alt Root already visited!\n");
      w.found_[kMulti] = true;
      w.res_.problems++;
    } else {
      bool missing = false;
      Error re;
      BTPage* ap = ar <= w.end_ ? cache_->Get(ar, &missing, &re) : nullptr;
      if (!ap) {
        Printf(out, "Read error on free page tree root!\n");
        w.found_[kUnreadable] = true;
        w.res_.problems++;
      } else {
        cache_->Release(ap);
        // The free-page tree has its own depth and key sequence, so the main leaf depth is saved
        // and restored around it and the last key is cleared.
        long ld = w.leafDepth_;
        w.leafDepth_ = -1;
        w.haveLast_ = false;
        w.Walk(alt_, ar, 0, 1, nullptr, nullptr, e);
        w.leafDepth_ = ld;
      }
    }
  }

  // Free list (pages of the free-page tree).
  for (uint32_t pg = hdr_[3], from = 0; pg;) {
    // The list starts at header word 3; numbers below 2 end the walk as out of range.
    if (pg > w.end_ || pg < 2) {
      w.Report(kBeyond, "page number %u out of range from page %u\n", pg, from);
      break;
    }
    // A page already marked as list means the next links loop back; any other mark means the page
    // is also in a tree.
    if (w.mark_[pg] == kList) {
      w.Report(kCircular, "circular loop in free list at page number %u from %u!\n", pg, from);
      break;
    }
    if (w.mark_[pg]) {
      w.Report(kMulti, "problem on node %u\n", pg);
      break;
    }
    w.mark_[pg] = kList;
    BTPage* p = w.Read(pg, e);
    if (!p) break;
    BTNode n(p->data, pageSize_);
    // A mistyped page is reported but its next link is still followed.
    if (!n.IsFreed() || n.Pgno() != pg) w.Report(kNotFree, "freelist page %u not typed as free!\n", pg);
    uint32_t next = n.NextPg();
    cache_->Release(p);
    w.res_.free++;
    from = pg;
    pg = next;
  }

  // Pages that belong to nothing.
  std::vector<uint32_t> orphans;
  // Page 1 is not scanned: it is marked whenever it exists or the walk starts from it.
  for (uint32_t pg = 2; pg <= w.end_; pg++) {
    if (w.mark_[pg]) continue;
    w.res_.missing++;
    // e.g. a 10-page file holds pages 0 to 9, so page 10 onward is reported without a read unless
    // dirty cached pages might hold it.
    if (pg >= filePages && !cache_->HasDirty()) {
      w.Report(kUnreadable, "not visited page %u not readable\n", pg);
    } else {
      bool missing = false;
      Error re;
      BTPage* p = cache_->Get(pg, &missing, &re);
      if (!p) {
        if (missing) w.Report(kBeyond, "not visited page %u not readable\n", pg);
        else w.Report(kUnreadable, "not visited error (%d) reading page %u\n", 1, pg);
      } else {
        BTNode n(p->data, pageSize_);
        w.Report(kUnconnected, "not visited page %u flags 0x%x num on page %u\n", pg,
                 n.Flags(), n.Pgno());
        cache_->Release(p);
      }
    }
    orphans.push_back(pg);
  }
  // Skipped when the tree is flagged corrupt; orphans are freed one page at a time, and the first
  // failed Free stops the rest.
  if (repair && !corrupt_) {
    BTListFreeMgr list(this);
    for (uint32_t pg : orphans) {
      Printf(out, "REPAIR: adding page %d to free list\n", (int)pg);
      // Nothing refers to an orphan, so its contents are dead; one whose
      // header does not name it (a page of zeros left by an interrupted
      // extension, say) gets a bare header before it is freed.
      bool missing = false;
      Error re;
      if (BTPage* p = cache_->Get(pg, &missing, &re)) {
        BTNode n(p->data, pageSize_);
        if (n.Pgno() != pg) {
          n.Init(pg, 0, 0);
          p->checked = false;
          cache_->MarkDirty(p);
        }
        cache_->Release(p);
      }
      if (!list.Free(pg, 1, e)) break;
      w.res_.repaired++;
      dirty_ = true;
    }
  }

  BTVerifyResult& r = w.res_;
  r.levels = levels;
  // Free bytes over the usable bytes of all main leaves: two leaves with 1000 usable bytes each
  // and 500 free in total give 25%.
  double freePct = r.leafs ? 100.0 * w.leafFree_ / ((double)r.leafs * (pageSize_ - kNodeHeader)) : 0;
  long long offsetSum = 0;
  // Wrinkle is the mean page distance between key-order neighbours: leaves on pages 3, 4 and 9
  // give 1 + 5 = 6 and a wrinkle of 3.00.
  for (size_t i = 1; i < w.leafOrder_.size(); i++) {
    long long d = (long long)w.leafOrder_[i] - (long long)w.leafOrder_[i - 1];
    offsetSum += d < 0 ? -d : d;
  }
  double wrinkle = w.leafOrder_.size() > 1 ? (double)offsetSum / (double)(w.leafOrder_.size() - 1) : 0;
  Printf(out, "tree stats:\tleafs: %d\tinternal: %d\tfree: %d\tlevels: %d\n", (int)r.leafs,
         (int)r.internal, (int)r.free, (int)r.levels);
  Printf(out, "\t\titems: %ld\toverflow chains: %ld\toverflow pages: %ld\n", r.items,
         r.overflowChains, r.overflowPages);
  Printf(out, "\t\tmissing pages: %d\tleaf page free space: %.0lf%%\n", (int)r.missing, freePct);
  Printf(out, "\t\tleaf offset sum: %lld\twrinkle factor: %.2lf\n", offsetSum, wrinkle);
  bool any = false;
  for (int i = 0; i < kProblemKinds; i++) any = any || w.found_[i];
  if (any || r.problems) {
    Printf(out, "Problems Summary:\n");
    for (int i = 0; i < kProblemKinds; i++)
      if (w.found_[i]) Printf(out, "%s\n", kProblemText[i]);
  }
  return r;
}

// Walks only the main tree, quietly, so problems are counted but never printed; a bad root fails
// with BadRoot instead of being reported.
void BTree::StatText(StrBuf* out, bool detailed, Error* e) {
  if (!IsOpen()) {
    out->Append("\tobsolete\n");
    return;
  }
  if (swapped_) out->Append("byteSwapped ");
  if (NeedsUpgrade()) out->Append("needsUpgrade");
  if (swapped_ || NeedsUpgrade()) out->Append("\n");
  Walker w(this, out, true);
  // An empty file skips the walk, leaving every count at zero.
  if (!emptyFile_) {
    w.end_ = PageLimit(e);
    if (e->Test()) return;
    w.mark_.assign((size_t)w.end_ + 1, kNone);
    bool missing = false;
    Error re;
    BTPage* rp = cache_->Get(1, &missing, &re);
    if (rp) {
      BTNode rn(rp->data, pageSize_);
      bool bad = rn.Pgno() != 1 || (rn.Kind() != kLeaf && rn.Kind() != kInternal) ||
                 rn.IsFreed() || !HeaderSane(rn);
      cache_->Release(rp);
      if (bad) {
        Fail(MsgBtree::BadRoot, e);
        return;
      }
      w.Walk(main_, 1, 0, 1, nullptr, nullptr, e);
    } else if (!missing) {
      Fail(MsgBtree::BadRoot, e);
      return;
    }
  }
  long levels = w.leafDepth_ < 0 ? 0 : w.leafDepth_;
  Printf(out, "\tinternal+leaf %ld+%ld\n", w.res_.internal, w.res_.leafs);
  Printf(out, "\tpage size %dk end page %u\n", pageSize_ / 1024, hdr_[4]);
  Printf(out, "\tgeneration %u levels %ld fanout %ld\n", hdr_[7], levels,
         w.res_.internal ? w.internalEntries_ / w.res_.internal : 0L);
  const auto& lo = w.leafOrder_;
  long mis = 0;
  unsigned long buckets[9] = {};
  for (size_t i = 1; i < lo.size(); i++) {
    long long d = (long long)lo[i] - (long long)lo[i - 1];
    if (d != 1) mis++;
    // Buckets the step between consecutive leaves: step 1 goes to bucket 4, -5 to 3, 0 to 5 and 50
    // to 6.
    int b = d < -1000 ? 0 : d < -100 ? 1 : d < -10 ? 2 : d < 0 ? 3 : d == 1 ? 4
          : d <= 10 ? 5 : d <= 100 ? 6 : d <= 1000 ? 7 : 8;
    buckets[b]++;
  }
  // Steps other than +1 as a share of the leaf count: leaves on pages 5, 6, 8 and 9 give 1 of 4,
  // so 25%.
  Printf(out, "\tmisordered leaves: %ld%%\n", lo.empty() ? 0L : mis * 100 / (long)lo.size());
  if (detailed) {
    static const char* const labels[9] = {
        " .... : -1000", "-1000 :  -100", " -100 :   -10", "  -10 :    -1", "            1",
        "    1 :    10", "   10 :   100", "  100 :  1000", " 1000 :  ...."};
    out->Append("\n");
    for (int i = 0; i < 9; i++) Printf(out, "\t%s%10lu\n", labels[i], buckets[i]);
  }
}

// The page is copied and released before decoding, so nothing stays pinned while printing.
void BTree::DumpNode(uint32_t pgno, StrBuf* out, Error* e) {
  if (!IsOpen()) {
    Fail(MsgBtree::NotSupported, e);
    return;
  }
  bool missing = false;
  // e is passed straight to the cache, so a read error reaches the caller unchanged.
  BTPage* p = cache_->Get(pgno, &missing, e);
  if (!p) {
    if (missing) Fail(MsgBtree::Corrupt, e);  // no such page
    return;
  }
  std::vector<char> copy(p->data, p->data + pageSize_);
  cache_->Release(p);
  BTNode n(copy.data(), pageSize_);
  uint32_t kind = n.Kind();
  const char* word = kind == kLeaf ? "Leaf" : kind == kInternal ? "Internal"
                   : kind == kOverflow ? "Overflow" : "Unknown";
  // Entries are listed only for leaf or internal pages whose lower bound lies within the page;
  // otherwise 0 entries are shown.
  int cnt = (kind == kLeaf || kind == kInternal) && n.Lower() >= kNodeHeader &&
                    n.Lower() <= pageSize_ ? n.Count() : 0;
  Printf(out, "%s%s Node Page %u with %d entries (%d bytes free):\n", n.IsFreed() ? "Free " : "",
         word, pgno, cnt, n.FreeSpace());
  Printf(out, "hdr: pgno %ld treeid %ld nextpg %ld flags %lx lower %d upper %d\n",
         (long)n.Pgno(), (long)n.TreeId(), (long)n.NextPg(), (unsigned long)n.Flags(), n.Lower(),
         n.Upper());
  for (int i = 0; i < cnt; i++) {
    int off = n.Offset(i);
    // Each offset is checked before its entry header is read; a bad one is printed and skipped.
    if (off < kNodeHeader || off + kEntHeader > pageSize_) {
      Printf(out, "%2d: index %d INVALID OFFSET\n", i, off);
      continue;
    }
    uint8_t f = n.EntFlags(i);
    if (kind == kLeaf) {
      Printf(out, "%2d: index %d flags %x key size %d data size %d", i, off, f, (int)n.KeySize(i),
             (int)n.DataWord(i));
      uint64_t tagAt = (uint64_t)off + kEntHeader + n.KeySize(i);
      // The tag sits right after the key and is printed only when it fits inside the page.
      if ((f & kEntOverflow) && tagAt + kTagSize <= (uint64_t)pageSize_) {
        BTOFDataTag tag;
        tag.Load(copy.data() + tagAt, kTagSize);
        Printf(out, " chain %lu datasize %lu", (unsigned long)tag.First(),
               (unsigned long)tag.Length());
      }
      if (f & ~kEntOverflow) out->Append(" INVALID FLAGS");
    } else {
      Printf(out, "%3d: index %d pgno %u flags %x key size %d", i, off, n.Child(i), f,
             (int)n.KeySize(i));
      if (f) out->Append(" INVALID FLAGS");
    }
    out->Append("\n");
  }
}
