// The writer: always this layout ("\n" a newline; all texts "@"-strings):
//
//   "head     " head ";\n"
//   ["branch   " branch ";\n"]
//   "access   " names (single spaces) ";\n"
//   "symbols  " name:rev pairs ";\n"
//   "locks    " name:rev pairs ";"  then " strict;\n" when strict (without
//             strict no newline: "comment" follows on the same line)
//   "comment  " string ";\n"
//   ["expand   " string ";\n"]
//   "\n"
//   per node:  "\n" rev "\n"
//              "date     " date ";  author " author ";  state " state ";\n"
//              "branches " revs ";\n"
//              "next     " [rev] ";\n"
//   "\n\ndesc\n" string "\n"
//   per node:  "\n\n" rev "\nlog\n" string "\ntext\n" string "\n"
//
// Removed nodes are left out.  A string is "@", its bytes, "@": stored
// texts (quote 0 and 2) are copied as they are, new ones (quote 1) get
// every "@" doubled; an absent or empty text is "@@".
#include "lbr/rcsarchive.h"

namespace {

class Out {
 public:
  explicit Out(RcsSink* sink) : sink_(sink) {}
  ~Out() { Flush(); }

  void Put(const char* p, long long n) {
    while (n > 0) {
      long long room = kBlock - len_;
      long long k = n < room ? n : room;
      memcpy(buf_ + len_, p, (size_t)k);
      len_ += (int)k;
      p += k;
      n -= k;
      if (len_ == kBlock) Flush();
    }
  }
  void Put(const char* s) { Put(s, (long long)strlen(s)); }
  void Put(const StrPtr& s) { Put(s.Text(), s.Length()); }

  void String(const RcsText& t) {
    Put("@");
    if (t.quote == 1) {
      const char* p = t.data;
      const char* end = t.data + t.len;
      while (p < end) {
        const char* at = (const char*)memchr(p, '@', (size_t)(end - p));
        if (!at) {
          Put(p, end - p);
          break;
        }
        Put(p, at - p + 1);
        Put("@");
        p = at + 1;
      }
    } else if (t.len > 0) {
      Put(t.data, t.len);
    }
    Put("@");
  }

  void Flush() {
    if (len_) sink_->Put(buf_, len_);
    len_ = 0;
  }

 private:
  static constexpr int kBlock = 4096;
  RcsSink* sink_;
  char buf_[kBlock];
  int len_ = 0;
};

void Pairs(Out* o, const std::vector<RcsPair>& list) {
  for (size_t i = 0; i < list.size(); i++) {
    if (i) o->Put(" ");
    o->Put(list[i].name);
    if (!list[i].rev.IsEmpty()) {
      o->Put(":");
      o->Put(list[i].rev);
    }
  }
}

}  // namespace

void RcsArchive::Write(RcsSink* sink) const {
  Out o(sink);
  o.Put("head     ");
  o.Put(head);
  o.Put(";\n");
  if (hasBranch) {
    o.Put("branch   ");
    o.Put(branch);
    o.Put(";\n");
  }
  o.Put("access   ");
  Pairs(&o, access);
  o.Put(";\n");
  o.Put("symbols  ");
  Pairs(&o, symbols);
  o.Put(";\n");
  o.Put("locks    ");
  Pairs(&o, locks);
  o.Put(";");
  if (strict) o.Put(" strict;\n");
  o.Put("comment  ");
  o.String(comment);
  o.Put(";\n");
  if (hasExpand) {
    o.Put("expand   ");
    o.String(expand);
    o.Put(";\n");
  }
  o.Put("\n");
  for (const auto& n : nodes) {
    if (n->removed) continue;
    o.Put("\n");
    o.Put(n->rev);
    o.Put("\ndate     ");
    o.Put(n->date);
    o.Put(";  author ");
    o.Put(n->author);
    o.Put(";  state ");
    o.Put(n->state);
    o.Put(";\nbranches ");
    for (size_t i = 0; i < n->branches.size(); i++) {
      if (i) o.Put(" ");
      o.Put(n->branches[i]);
    }
    o.Put(";\nnext     ");
    o.Put(n->next);
    o.Put(";\n");
  }
  o.Put("\n\ndesc\n");
  o.String(desc);
  o.Put("\n");
  for (const auto& n : nodes) {
    if (n->removed) continue;
    o.Put("\n\n");
    o.Put(n->rev);
    o.Put("\nlog\n");
    o.String(n->log);
    o.Put("\ntext\n");
    o.String(n->text);
    o.Put("\n");
  }
}

namespace {
class BufSink : public RcsSink {
 public:
  explicit BufSink(StrBuf* out) : out_(out) {}
  void Put(const char* p, int n) override { out_->Append(p, n); }

 private:
  StrBuf* out_;
};
}  // namespace

void RcsArchive::WriteTo(StrBuf* out) const {
  out->Clear();
  BufSink s(out);
  Write(&s);
}
