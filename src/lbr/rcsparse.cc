// The reader: RCS grammar over the lexer's tokens.
//
//   header   { head [rev] ; | branch [rev] ; | access {list} ; |
//              symbols {list} ; | locks {list} ; | strict ; |
//              comment [string] ; | expand [string] ; | format id ; |
//              ext string | delta }  desc string
//   delta    rev date num ; author id ; state id ; branches {rev} ;
//            next [rev] ;
//   list     elements "name", "name:rev" or "rev", separated by white
//            space or ","
//   texts    { rev log string text string }  EOF
#include <cassert>

#include "lbr/msglbr.h"
#include "lbr/rcsarchive.h"
#include "lbr/rcslex.h"

namespace {

// A one-token lookahead parser: tok_ always holds the next token not yet consumed, and each method
// returns false after setting e.
class Parser {
 public:
  Parser(RcsArchive* a, const char* data, long long len) : a_(a), lex_(data, len) {}

  // Whichever step fails, Run then reports RcsParseError with the lexer's current line.
  bool Run(Error* e) {
    if (!Advance(e) || !Header(e) || !Texts(e)) {
      e->Set(MsgLbr::RcsParseError) << lex_.Line();
      return false;
    }
    return true;
  }

 private:
  bool Advance(Error* e) { return lex_.Next(&tok_, e); }

  // Consumes a token of the given kind; a missing ";" gets its own message, and any other mismatch
  // names both the expected and the found kind.
  bool Expect(int kind, Error* e) {
    if (tok_.kind != kind) {
      if (kind == RT_SEMI)
        e->Set(MsgLbr::RcsExpectSemi);
      else
        e->Set(MsgLbr::RcsExpectToken) << RcsTokName(kind) << RcsTokName(tok_.kind);
      return false;
    }
    return Advance(e);
  }

  // A name-like word: identifier, keyword used as a name, or number.
  bool IsName() const { return tok_.kind == RT_ID || tok_.kind == RT_NUM || tok_.kind >= RT_HEAD; }

  // Keywords and numbers count as names here, so an author or a symbol may be a word like "head"
  // or "1".
  bool Word(StrBuf* out, Error* e) {
    if (!IsName()) {
      e->Set(MsgLbr::RcsExpectToken) << "name" << RcsTokName(tok_.kind);
      return false;
    }
    out->Set(tok_.Word());
    return Advance(e);
  }

  // Reads an optional number and then the ";" that is required. For "head ;", out is left empty.
  bool OptRev(StrBuf* out, Error* e) {
    out->Clear();
    if (tok_.kind == RT_NUM) {
      out->Set(tok_.Word());
      if (!Advance(e)) return false;
    } else if (tok_.kind != RT_SEMI) {
      e->Set(MsgLbr::RcsExpectOptRev);
      return false;
    }
    return Expect(RT_SEMI, e);
  }

  // Stores the token's pointer, length and quote; the bytes themselves are not copied.
  bool String(RcsText* t, Error* e) {
    if (tok_.kind != RT_STRING) {
      e->Set(MsgLbr::RcsExpectToken) << "<string>" << RcsTokName(tok_.kind);
      return false;
    }
    t->data = tok_.p;
    t->len = tok_.len;
    t->quote = tok_.quote;
    t->present = true;
    return Advance(e);
  }

  // Reads elements until ";", skipping commas: "a:1.2, b" gives the pairs (a, 1.2) and (b, empty).
  bool List(std::vector<RcsPair>* out, Error* e) {
    out->clear();
    while (tok_.kind != RT_SEMI) {
      if (tok_.kind == RT_COMMA) {
        if (!Advance(e)) return false;
        continue;
      }
      RcsPair p;
      if (!Word(&p.name, e)) return false;
      if (tok_.kind == RT_COLON) {
        if (!Advance(e)) return false;
        if (tok_.kind != RT_NUM) {
          e->Set(MsgLbr::RcsExpectToken) << "<rev>" << RcsTokName(tok_.kind);
          return false;
        }
        p.rev.Set(tok_.Word());
        if (!Advance(e)) return false;
      }
      out->push_back(std::move(p));
    }
    return Advance(e);
  }

  // Entered on a number token in the header. Nodes are added in file order, and the index is their
  // position.
  bool Delta(Error* e) {
    StrBuf rev(tok_.Word());
    if (!Advance(e)) return false;
    // A second delta of the same name would be unreachable: ignore it.
    RcsNode scratch;
    RcsNode* n = a_->Find(rev) ? &scratch : a_->AddNode(rev, a_->nodes.size());
    if (!Expect(RT_DATE, e)) return false;
    if (tok_.kind != RT_NUM) {
      e->Set(MsgLbr::RcsExpectToken) << "<rev>" << RcsTokName(tok_.kind);
      return false;
    }
    n->date.Set(tok_.Word());
    if (!Advance(e) || !Expect(RT_SEMI, e)) return false;
    if (!Expect(RT_AUTHOR, e) || !Word(&n->author, e) || !Expect(RT_SEMI, e)) return false;
    if (!Expect(RT_STATE, e)) return false;
    // An empty state ("state ;") is allowed and gives an empty string.
    if (tok_.kind == RT_SEMI)
      n->state.Clear();
    else if (!Word(&n->state, e))
      return false;
    if (!Expect(RT_SEMI, e)) return false;
    if (!Expect(RT_BRANCHES, e)) return false;
    while (tok_.kind == RT_NUM) {
      n->branches.emplace_back(tok_.Word());
      if (!Advance(e)) return false;
    }
    if (!Expect(RT_SEMI, e)) return false;
    if (!Expect(RT_NEXT, e)) return false;
    return OptRev(&n->next, e);
  }

  // Header fields may come in any order, with deltas among them; a repeated field overwrites the
  // earlier one. Only "desc" ends the loop.
  bool Header(Error* e) {
    for (;;) {
      switch (tok_.kind) {
        case RT_HEAD:
          if (!Advance(e) || !OptRev(&a_->head, e)) return false;
          break;
        case RT_BRANCH:
          if (!Advance(e) || !OptRev(&a_->branch, e)) return false;
          // A bare "branch ;" leaves hasBranch false.
          a_->hasBranch = !a_->branch.IsEmpty();
          break;
        case RT_ACCESS:
          if (!Advance(e) || !List(&a_->access, e)) return false;
          break;
        case RT_SYMBOLS:
          if (!Advance(e) || !List(&a_->symbols, e)) return false;
          break;
        case RT_LOCKS:
          if (!Advance(e) || !List(&a_->locks, e)) return false;
          break;
        case RT_STRICT:
          a_->strict = true;
          if (!Advance(e) || !Expect(RT_SEMI, e)) return false;
          break;
        case RT_COMMENT:
        case RT_EXPAND: {
          bool isComment = tok_.kind == RT_COMMENT;
          RcsText* t = isComment ? &a_->comment : &a_->expand;
          if (!Advance(e)) return false;
          // The string is optional, but "expand" sets hasExpand even without one.
          if (tok_.kind == RT_STRING && !String(t, e)) return false;
          if (!isComment) a_->hasExpand = true;
          if (!Expect(RT_SEMI, e)) return false;
          break;
        }
        case RT_FORMAT: {
          StrBuf ignored;
          if (!Advance(e) || !Word(&ignored, e) || !Expect(RT_SEMI, e)) return false;
          break;
        }
        case RT_EXT: {
          RcsText ignored;
          if (!Advance(e) || !String(&ignored, e)) return false;
          break;
        }
        case RT_NUM:
          if (!Delta(e)) return false;
          break;
        case RT_DESC:
          // "desc" must be followed by its string, and that ends the header.
          return Advance(e) && String(&a_->desc, e);
        default:
          e->Set(MsgLbr::RcsExpectDesc);
          return false;
      }
    }
  }

  // Each text block must name a delta seen in the header, and reading goes on until EOF.
  bool Texts(Error* e) {
    while (tok_.kind != RT_EOF) {
      if (tok_.kind != RT_NUM) {
        e->Set(MsgLbr::RcsExpectEof);
        return false;
      }
      RcsNode* n = a_->Find(tok_.Word());
      if (!n) {
        e->Set(MsgLbr::RcsLogWithoutRev);
        return false;
      }
      if (!Advance(e) || !Expect(RT_LOG, e)) return false;
      RcsText log, text;
      if (!String(&log, e) || !Expect(RT_TEXT, e) || !String(&text, e)) return false;
      // A repeated text for the same revision is parsed and dropped; the first one is kept.
      if (!n->hasDeltaText) {
        n->log = log;
        n->text = text;
        n->hasDeltaText = true;
      }
    }
    return true;
  }

  RcsArchive* a_;
  RcsLexer lex_;
  RcsToken tok_;
};

}  // namespace

bool RcsArchive::Parse(const char* data, long long len, Error* e) {
  Parser p(this, data, len);
  return p.Run(e);
}
