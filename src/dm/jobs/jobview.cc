/*
 * Parses job-view text into a DmxNode tree and evaluates that tree as set operations over job
 * names read from the word index (ixtext) and the date index (ixdate). The Parser always holds one
 * token of lookahead in tok_ and word_. Each grammar method consumes the tokens it recognises and
 * returns null after the first failure, which Fail records in e. DmxSearch::Eval unions "|"
 * operands, intersects the positive operands of an and-chain and then subtracts its negations.
 * Leaf terms become Word scans with optional "*" globs, whole-table text comparisons, or half-open
 * DateRange scans. Every evaluation step returns empty once e is set, so the first error stops
 * further index reads.
 */
#include "dm/jobs/jobview.h"

#include <vector>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>

#include "dm/jobs/jobindex.h"
#include "dm/jobs/msgjobs.h"

namespace {

// T_WORD is the only token that carries text, and that text is left in word_.
enum Tok { T_END, T_EQ, T_GT, T_GE, T_LT, T_LE, T_OR, T_AND, T_NOT, T_OPEN, T_CLOSE, T_WORD };

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// These characters end a word unless a backslash precedes them, so "a\=b" is read as the single
// word "a=b".
bool IsOpChar(char c) { return std::string_view("=<>|&^()").find(c) != std::string_view::npos; }

class Parser {
 public:
  // Reading the first token here means tok_ already holds the lookahead before any grammar method
  // runs.
  Parser(const StrPtr& text, Error* e) : s_(text.Text(), text.Length()), e_(e) { Advance(); }

  // The sequence must use up the whole text. For "a )", Sequence returns the word a, sees T_CLOSE
  // instead of T_END, and the parse fails at ")".
  std::unique_ptr<DmxNode> Top() {
    auto n = Sequence();
    if (n && tok_ != T_END) return Fail();
    return n;
  }

 private:
  // Skips white space and records tokStart_, which Fail uses to quote the rest of the text. It
  // then reads one token; only ">=" and "<=" span two characters.
  void Advance() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) pos_++;
    tokStart_ = pos_;
    word_.clear();
    if (pos_ >= s_.size()) {
      tok_ = T_END;
      return;
    }
    char c = s_[pos_++];
    switch (c) {
      case '=': tok_ = T_EQ; return;
      case '|': tok_ = T_OR; return;
      case '&': tok_ = T_AND; return;
      case '^': tok_ = T_NOT; return;
      case '(': tok_ = T_OPEN; return;
      case ')': tok_ = T_CLOSE; return;
      case '>':
      case '<':
        if (pos_ < s_.size() && s_[pos_] == '=') {
          pos_++;
          tok_ = c == '>' ? T_GE : T_LE;
        } else {
          tok_ = c == '>' ? T_GT : T_LT;
        }
        return;
      default:
        break;
    }
    // Any other character starts a word, so step back and let the loop read it. A backslash takes
    // the next character, including a blank or an operator. A backslash at the very end is kept as
    // a literal character.
    pos_--;
    tok_ = T_WORD;
    while (pos_ < s_.size() && !IsSpace(s_[pos_]) && !IsOpChar(s_[pos_])) {
      if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) pos_++;
      word_.push_back(s_[pos_++]);
    }
  }

  // Only the first failure is kept. The message quotes the text from the start of the failing
  // token to the end: "a = (b)" fails at the "(" and reports "(b)".
  std::unique_ptr<DmxNode> Fail() {
    if (!e_->Test()) e_->Set(MsgJobs::ExprParseError) << StrRef(s_.substr(tokStart_));
    return nullptr;
  }

  static std::unique_ptr<DmxNode> Node(int op, std::unique_ptr<DmxNode> l, std::unique_ptr<DmxNode> r) {
    auto n = std::make_unique<DmxNode>();
    n->op = op;
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
  }

  // Tells Sequence whether juxtaposition goes on with another operand.
  bool StartsUnary() const { return tok_ == T_OPEN || tok_ == T_NOT || tok_ == T_WORD; }

  // Right-recursive, so "a b c" becomes AND(a, AND(b, c)). It stops at ")", at the end, or at a
  // token such as a stray "=", which Top then rejects.
  std::unique_ptr<DmxNode> Sequence() {
    auto first = Or();
    if (!first) return nullptr;
    if (!StartsUnary()) return first;
    auto rest = Sequence();
    if (!rest) return nullptr;
    return Node(DMX_AND, std::move(first), std::move(rest));
  }

  // "|" binds looser than "&" and groups to the right: "a & b | c" becomes OR(AND(a, b), c).
  std::unique_ptr<DmxNode> Or() {
    auto l = And();
    if (!l) return nullptr;
    if (tok_ != T_OR) return l;
    Advance();
    auto r = Or();
    if (!r) return nullptr;
    return Node(DMX_OR, std::move(l), std::move(r));
  }

  std::unique_ptr<DmxNode> And() {
    auto l = Unary();
    if (!l) return nullptr;
    if (tok_ != T_AND) return l;
    Advance();
    auto r = And();
    if (!r) return nullptr;
    return Node(DMX_AND, std::move(l), std::move(r));
  }

  // Parentheses hold a whole sequence, so "(a b) | c" works. "^" covers only the next unary: "^a
  // b" becomes AND(NOT a, b).
  std::unique_ptr<DmxNode> Unary() {
    if (tok_ == T_OPEN) {
      Advance();
      auto n = Sequence();
      if (!n) return nullptr;
      if (tok_ != T_CLOSE) return Fail();
      Advance();
      return n;
    }
    if (tok_ == T_NOT) {
      Advance();
      auto n = Unary();
      if (!n) return nullptr;
      return Node(DMX_NOT, std::move(n), nullptr);
    }
    return Term();
  }

  // A lone word stays a DMX_WORD leaf. With an operator, the node's left is the field-name word
  // and its right is the value word, both DMX_WORD. A missing value, as in "status=", fails at the
  // next token.
  std::unique_ptr<DmxNode> Term() {
    if (tok_ != T_WORD) return Fail();
    auto w = std::make_unique<DmxNode>();
    w->word = word_;
    Advance();
    int op;
    switch (tok_) {
      case T_EQ: op = DMX_EQ; break;
      case T_GT: op = DMX_GT; break;
      case T_GE: op = DMX_GE; break;
      case T_LT: op = DMX_LT; break;
      case T_LE: op = DMX_LE; break;
      default: return w;
    }
    Advance();
    if (tok_ != T_WORD) return Fail();
    auto v = std::make_unique<DmxNode>();
    v->word = word_;
    Advance();
    return Node(op, std::move(w), std::move(v));
  }

  // s_ is a copy of the text; pos_ is the next unread character and tokStart_ is where the current
  // token began.
  std::string s_;
  Error* e_;
  size_t pos_ = 0, tokStart_ = 0;
  Tok tok_ = T_END;
  std::string word_;
};

// Glob with "*" only.
bool Glob(const char* p, const char* s) {
  // A "*" tries every remaining suffix of s, the empty one included. "fi*x" against "fix" matches
  // "f" and "i", then "*" matches nothing and "x" matches "x".
  if (!*p) return !*s;
  if (*p == '*') {
    for (;; s++) {
      if (Glob(p + 1, s)) return true;
      if (!*s) return false;
    }
  }
  return *s && *p == *s && Glob(p + 1, s + 1);
}

// Lower-cases only ASCII A-Z; every other byte is left as it is.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

// Both inputs are std::set and so already sorted, which set_intersection and set_difference
// require.
DmxJobSet Intersect(const DmxJobSet& a, const DmxJobSet& b) {
  DmxJobSet out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

DmxJobSet Minus(const DmxJobSet& a, const DmxJobSet& b) {
  DmxJobSet out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

}  // namespace

// Returns null with e set when the text does not parse.
std::unique_ptr<DmxNode> DmxParse(const StrPtr& text, Error* e) { return Parser(text, e).Top(); }

bool DmxParseDate(const StrPtr& text, long long* t, bool* hasTime) {
  std::string s(text.Text(), text.Length());
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  char sep = 0;
  // %n stores how many characters the date part used and does not count toward n. So n==3 with
  // used equal to the length means a bare date. A following separator and three time fields give
  // n==7.
  int n = sscanf(s.c_str(), "%4d/%2d/%2d%n%c%2d:%2d:%2d", &y, &mo, &d, &used, &sep, &h, &mi, &sec);
  if (n == 3 && used == (int)s.size()) {
    *hasTime = false;
  } else if (n == 7 && (sep == ' ' || sep == ':')) {
    *hasTime = true;
  } else {
    return false;
  }
  // The day is checked only against 1..31; mktime normalises the fields it is given.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 ||
      sec > 59)
    return false;
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // tm_isdst -1 lets mktime work out daylight saving for the local time.
  tm.tm_isdst = -1;
  *t = (long long)mktime(&tm);
  return true;
}

// A negation at the top has nothing to subtract from, so it is refused; Eval refuses other
// misplaced negations.
DmxJobSet DmxSearch::Run(const DmxNode& n, Error* e) {
  if (n.op == DMX_NOT) {
    e->Set(MsgJobs::NotThere);
    return {};
  }
  return Eval(n, e);
}

DmxJobSet DmxSearch::Eval(const DmxNode& n, Error* e) {
  // Once an error is set, every level returns empty, so later operands read no index rows.
  if (e->Test()) return {};
  switch (n.op) {
    case DMX_WORD:
      return Word(Lower(n.word), -1, e);
    case DMX_OR: {
      // "^a | b" would need every job not matching a, which these set operations cannot produce,
      // so it is refused.
      if (n.left->op == DMX_NOT || n.right->op == DMX_NOT) {
        e->Set(MsgJobs::NotThere);
        return {};
      }
      DmxJobSet a = Eval(*n.left, e), b = Eval(*n.right, e);
      a.insert(b.begin(), b.end());
      return a;
    }
    case DMX_AND: {
      // The operands of a chain of ands, in any order and nesting: the
      // jobs all positive ones match, less those any negation matches.
      // Only a chain without a positive operand has nothing to remove from.
      std::vector<const DmxNode*> pos, neg;
      // Flattens any nesting of ands with an explicit stack. Right is pushed before left so
      // operands keep their written order. "a ^b c" gives pos [a, c] and neg [NOT b].
      std::vector<const DmxNode*> todo = {&n};
      while (!todo.empty()) {
        const DmxNode* x = todo.back();
        todo.pop_back();
        if (x->op == DMX_AND) {
          todo.push_back(x->right.get());
          todo.push_back(x->left.get());
        } else {
          (x->op == DMX_NOT ? neg : pos).push_back(x);
        }
      }
      // A chain made only of negations, such as "^a ^b", is refused.
      if (pos.empty()) {
        e->Set(MsgJobs::NotThere);
        return {};
      }
      DmxJobSet out = Eval(*pos[0], e);
      for (size_t i = 1; i < pos.size() && !e->Test(); i++) out = Intersect(out, Eval(*pos[i], e));
      for (const DmxNode* x : neg) {
        // Once the result is empty, subtracting cannot change it, so the remaining negated
        // operands are never read. Each negation's child may itself be a compound, as in "^(a b)".
        if (e->Test() || out.empty()) break;
        out = Minus(out, Eval(*x->left, e));
      }
      return out;
    }
    // Reached when a negation is the direct operand of another negation, as with the inner "^" of
    // "^^a".
    case DMX_NOT:
      e->Set(MsgJobs::NotThere);
      return {};
    // Comparison nodes: the field name is looked up in the job spec, which reports unknown names
    // through e.
    default: {
      const SpecElem* field = spec_->Find(StrRef(n.left->word), e);
      if (!field) return {};
      return Compare(n.op, *field, n.right->word, e);
    }
  }
}

// The scan starts at the part of w before the first "*" and relies on rows arriving in word order.
// It ends at the first word that no longer begins with that prefix. Without a "*", the first word
// that differs from w ends it. With one, words that fail the glob are skipped: for "fi*x", "fix"
// matches and "fixed" is passed over. A leading "*" gives an empty prefix and scans the whole
// table.
DmxJobSet DmxSearch::Word(const std::string& w, int code, Error* e) {
  DmxJobSet out;
  size_t star = w.find('*');
  std::string prefix = w.substr(0, star);
  DbRecord r(&ixtext_->Desc());
  r.ClearToLowest(ixtext_->Schema().key);
  r.SetStr(ITword, StrRef(prefix));
  DbCursor c(ixtext_);
  c.Position(&r, e);
  while (!e->Test() && c.Next(&r, e)) {
    std::string word(r.Str(ITword).Text(), r.Str(ITword).Length());
    if (word.compare(0, prefix.size(), prefix) != 0) break;
    if (star == std::string::npos ? word != w : !Glob(w.c_str(), word.c_str())) {
      if (star == std::string::npos) break;
      continue;
    }
    if (code >= 0 && r.Int(ITattr) != code) continue;
    out.insert(std::string(r.Str(ITvalue).Text(), r.Str(ITvalue).Length()));
  }
  return out;
}

// Returns jobs with a date of the given field in [from, to). Clamping from to 32-bit values lets
// the open ends Compare passes work. A to beyond every stored date means the loop reads to the end
// of the table.
DmxJobSet DmxSearch::DateRange(int code, long long from, long long to, Error* e) {
  DmxJobSet out;
  // Stored dates are 32-bit: a range starting above them holds none.
  if (from > INT_MAX) return out;
  DbRecord r(&ixdate_->Desc());
  r.ClearToLowest(ixdate_->Schema().key);
  r.SetInt(IDdate, from < INT_MIN ? INT_MIN : from);
  DbCursor c(ixdate_);
  c.Position(&r, e);
  while (!e->Test() && c.Next(&r, e)) {
    if (r.Int(IDdate) >= to) break;
    if (r.Int(IDattr) == code) out.insert(std::string(r.Str(IDvalue).Text(), r.Str(IDvalue).Length()));
  }
  return out;
}

DmxJobSet DmxSearch::Compare(int op, const SpecElem& field, const std::string& value, Error* e) {
  if (field.type == SDT_DATE) {
    long long t;
    bool hasTime;
    if (!DmxParseDate(StrRef(value), &t, &hasTime)) {
      e->Set(MsgJobs::BadDate) << StrRef(value);
      return {};
    }
    // A date without a time covers its whole day.
    long long next = t + 1;
    if (!hasTime) {
      struct tm tm;
      time_t tt = (time_t)t;
      localtime_r(&tt, &tm);
      tm.tm_mday += 1;
      tm.tm_isdst = -1;
      next = (long long)mktime(&tm);
    }
    // Open ends lie outside the 32-bit range, and DateRange clamps them. "d<v" reads dates before
    // the start of v, and "d>v" reads from the end of v onward.
    const long long lo = LLONG_MIN / 2, hi = LLONG_MAX / 2;
    switch (op) {
      case DMX_EQ: return DateRange(field.code, t, next, e);
      case DMX_LT: return DateRange(field.code, lo, t, e);
      case DMX_LE: return DateRange(field.code, lo, next, e);
      case DMX_GT: return DateRange(field.code, next, hi, e);
      // The remaining operator is DMX_GE.
      default: return DateRange(field.code, t, hi, e);
    }
  }
  std::string v = Lower(value);
  // Equality goes through Word, so "*" globs work and the match is limited to this field's rows.
  if (op == DMX_EQ) return Word(v, field.code, e);
  // Other text comparisons read every row, keep those of this field, and compare words as bytes.
  // "*" has no special meaning here: status>c matches the word "closed".
  DmxJobSet out;
  DbRecord r(&ixtext_->Desc());
  DbCursor c(ixtext_);
  while (!e->Test() && c.Next(&r, e)) {
    if (r.Int(ITattr) != field.code) continue;
    int cmp = std::string(r.Str(ITword).Text(), r.Str(ITword).Length()).compare(v);
    bool ok = op == DMX_GT ? cmp > 0 : op == DMX_GE ? cmp >= 0 : op == DMX_LT ? cmp < 0 : cmp <= 0;
    if (ok) out.insert(std::string(r.Str(ITvalue).Text(), r.Str(ITvalue).Length()));
  }
  return out;
}
