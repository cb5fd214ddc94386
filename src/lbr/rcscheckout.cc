/*
 * Builds one revision's content as a list of pieces, each a run of whole lines in a source text,
 * without copying bytes. Start puts the head's text in a single piece through Reset, then applies
 * the text of each node that RcsArchive::Step reaches as an edit script through Apply. Apply
 * rebuilds the piece list from the old list and the script's own lines, which become a new source.
 * Read and ReadAll then walk the pieces in order, turning "@@" back into "@" for quote-2 sources;
 * both Reset and Apply rewind the read position.
 */
#include "lbr/rcscheckout.h"

#include <cstring>

#include "lbr/msglbr.h"

namespace {
constexpr int kMaxCommand = 63;
}

// Records the byte offset of every line start, so pieces can refer to lines by number; a last line
// without a newline still counts as a line, and an empty text has no lines.
int RcsCheckout::AddSource(const RcsText& text) {
  auto s = std::make_unique<Source>();
  s->text = text;
  const char* p = text.data;
  const char* end = text.data + text.len;
  while (p < end) {
    s->lineStart.push_back(p - text.data);
    const char* nl = (const char*)memchr(p, '\n', (size_t)(end - p));
    p = nl ? nl + 1 : end;
  }
  sources_.push_back(std::move(s));
  return (int)sources_.size() - 1;
}

// A line number at or past the end maps to the text's length, so the end of a piece that reaches
// the last line needs no special case.
long long RcsCheckout::LineOffset(const Source& s, long long line) const {
  return line < (long long)s.lineStart.size() ? s.lineStart[(size_t)line] : s.text.len;
}

// Drops every earlier source and piece; an empty text leaves no pieces, so reading yields nothing.
void RcsCheckout::Reset(const RcsText& text) {
  sources_.clear();
  pieces_.clear();
  int src = AddSource(text);
  long long lines = (long long)sources_[(size_t)src]->lineStart.size();
  if (lines) pieces_.push_back({src, 0, lines});
  readPiece_ = 0;
  readStarted_ = false;
}

bool RcsCheckout::Apply(const RcsText& script, Error* e) {
  int src = AddSource(script);
  const Source& s = *sources_[(size_t)src];
  long long nlines = (long long)s.lineStart.size();

  std::vector<Piece> out;
  out.reserve(pieces_.size() + 8);
  size_t pi = 0;        // current old piece
  long long off = 0;    // lines of it already passed
  // The cursor is 1-based to match the script's line numbers.
  long long cur = 1;    // old line number at the cursor

  // Merges a piece into the previous one when it continues the same source's lines, which keeps
  // the table short after many scripts; empty pieces are never stored.
  auto push = [&out](const Piece& p) {
    if (p.count <= 0) return;
    if (!out.empty()) {
      Piece& last = out.back();
      if (last.src == p.src && last.first + last.count == p.first) {
        last.count += p.count;
        return;
      }
    }
    out.push_back(p);
  };
  // Moves the cursor over n old lines, keeping them or not.
  auto pass = [&](long long n, bool keep) -> bool {
    while (n > 0) {
      if (pi >= pieces_.size()) return false;
      // Only at a piece boundary may whole pieces be moved at once; the first is pushed so it can
      // merge, the rest are inserted as they are.
      if (off == 0 && pieces_[pi].count <= n) {
        // A run of whole pieces: copied (or dropped) in one step.
        size_t j = pi;
        long long lines = 0;
        while (j < pieces_.size() && lines + pieces_[j].count <= n) lines += pieces_[j++].count;
        if (keep) {
          push(pieces_[pi]);
          out.insert(out.end(), pieces_.begin() + (long)pi + 1, pieces_.begin() + (long)j);
        }
        n -= lines;
        cur += lines;
        pi = j;
        continue;
      }
      const Piece& p = pieces_[pi];
      long long take = p.count - off;
      if (take > n) take = n;
      if (keep) push({p.src, p.first + off, take});
      off += take;
      n -= take;
      cur += take;
      if (off == p.count) {
        pi++;
        off = 0;
      }
    }
    return true;
  };

  for (long long line = 0; line < nlines;) {
    long long b = s.lineStart[(size_t)line];
    long long eol = LineOffset(s, line + 1);
    const char* cmd = s.text.data + b;
    int clen = (int)(eol - b);
    if (clen > 0 && cmd[clen - 1] == '\n') clen--;
    StrRef shown(cmd, clen > 127 ? 127 : clen);
    // "aL N" or "dL N", at most 63 bytes.
    char kind = clen > 0 ? cmd[0] : 0;
    long long L = 0, N = 0;
    int i = 1, digits = 0;
    // Anything but a letter, a space and two runs of at most 12 digits filling the line exactly is
    // rejected, so L and N cannot overflow.
    bool ok = clen <= kMaxCommand && (kind == 'a' || kind == 'd');
    while (ok && i < clen && cmd[i] >= '0' && cmd[i] <= '9' && digits < 12) L = L * 10 + (cmd[i++] - '0'), digits++;
    ok = ok && digits > 0 && i < clen && cmd[i] == ' ';
    // Steps over the space, which the previous check already required.
    i++;
    digits = 0;
    while (ok && i < clen && cmd[i] >= '0' && cmd[i] <= '9' && digits < 12) N = N * 10 + (cmd[i++] - '0'), digits++;
    ok = ok && digits > 0 && i == clen;
    if (!ok) {
      e->Set(MsgLbr::RcsEditLineBogus) << shown;
      return false;
    }
    line++;
    if (kind == 'd') {
      // Commands must move forward: deleting from a line the cursor has passed is an error.
      if (L < cur) {
        e->Set(MsgLbr::RcsEditLinePast);
        return false;
      }
      if (!pass(L - cur, true) || !pass(N, false)) {
        e->Set(MsgLbr::RcsEditCountBogus);
        return false;
      }
    } else {
      // "aL" inserts after old line L, so the cursor must reach line L+1; "a0" inserts before the
      // first line.
      if (L + 1 < cur) {
        e->Set(MsgLbr::RcsEditLinePast);
        return false;
      }
      // The inserted lines are the next N script lines, which must all exist; they are then
      // skipped as commands.
      if (!pass(L + 1 - cur, true) || N > nlines - line) {
        e->Set(MsgLbr::RcsEditCountBogus);
        return false;
      }
      push({src, line, N});
      line += N;
    }
  }
  // The rest of the old revision.
  while (pi < pieces_.size()) {
    const Piece& p = pieces_[pi];
    push({p.src, p.first + off, p.count - off});
    pi++;
    off = 0;
  }
  // Lines after the last command are kept; the new table replaces the old one only once the whole
  // script has succeeded.
  pieces_.swap(out);
  readPiece_ = 0;
  readStarted_ = false;
  return true;
}

bool RcsCheckout::Start(RcsArchive* archive, const StrPtr& rev, const StrPtr& file, Error* e) {
  RcsNode* n = archive->HeadNode();
  if (!n) {
    if (archive->head.IsEmpty())
      e->Set(MsgLbr::RcsNoSuchRev) << rev;
    else
      e->Set(MsgLbr::RcsRevMissing) << archive->head;
    e->Set(MsgLbr::RcsCheckoutFailed) << file;
    return false;
  }
  if (!n->hasDeltaText) {
    e->Set(MsgLbr::RcsRevMissing) << n->rev;
    e->Set(MsgLbr::RcsCheckoutFailed) << file;
    return false;
  }
  Reset(n->text);
  // Allows one step per node plus one; running out is reported as a loop in the step chain.
  size_t guard = archive->nodes.size() + 1;
  while (n->rev != rev) {
    RcsNode* to = guard-- ? archive->Step(n, rev, e) : nullptr;
    if (!to) {
      if (!e->Test()) e->Set(MsgLbr::RcsLoop) << n->rev;
      e->Set(MsgLbr::RcsCheckoutFailed) << file;
      return false;
    }
    // A step that returns the same node ends the walk at that node.
    if (to == n) break;
    if (!to->hasDeltaText) {
      e->Set(MsgLbr::RcsRevMissing) << to->rev;
      e->Set(MsgLbr::RcsCheckoutFailed) << file;
      return false;
    }
    if (!Apply(to->text, e)) {
      e->Set(MsgLbr::RcsCheckoutFailed) << file;
      return false;
    }
    n = to;
  }
  return true;
}

int RcsCheckout::Read(char* buf, int maxLen) {
  int got = 0;
  while (got < maxLen && readPiece_ < pieces_.size()) {
    const Piece& p = pieces_[readPiece_];
    const Source& s = *sources_[(size_t)p.src];
    if (!readStarted_) {
      readPos_ = LineOffset(s, p.first);
      readStarted_ = true;
    }
    long long end = LineOffset(s, p.first + p.count);
    const char* d = s.text.data;
    // A quote-2 source holds "@@" for each "@"; each pair is copied as a single "@", even when the
    // pair straddles the caller's buffer window.
    if (s.text.quote == 2) {
      while (got < maxLen && readPos_ < end) {
        // Plain bytes up to the next "@" in one copy, then the "@" itself.
        long long n = end - readPos_;
        if (n > maxLen - got) n = maxLen - got;
        const char* at = (const char*)memchr(d + readPos_, '@', (size_t)n);
        long long plain = at ? at - (d + readPos_) : n;
        memcpy(buf + got, d + readPos_, (size_t)plain);
        got += (int)plain;
        readPos_ += plain;
        if (at && got < maxLen) {
          buf[got++] = '@';
          readPos_ += (readPos_ + 1 < end && d[readPos_ + 1] == '@') ? 2 : 1;
        }
      }
    } else {
      long long n = end - readPos_;
      if (n > maxLen - got) n = maxLen - got;
      memcpy(buf + got, d + readPos_, (size_t)n);
      got += (int)n;
      readPos_ += n;
    }
    // The position is kept between calls, so a piece may be finished over several reads.
    if (readPos_ >= end) {
      readPiece_++;
      readStarted_ = false;
    }
  }
  return got;
}

// Rewinds first, so the result never depends on earlier reads.
void RcsCheckout::ReadAll(StrBuf* out) {
  out->Clear();
  readPiece_ = 0;
  readStarted_ = false;
  char buf[65536];
  int n;
  while ((n = Read(buf, sizeof buf)) > 0) out->Append(buf, n);
}
