/*
 * Writes and reads the journal's text lines. The writer builds each line from a five-byte op word,
 * then numbers each followed by a space, '@'-quoted strings with inner '@' doubled, and hex words
 * for octets and blobs, ending with a newline. DbJournalReader pulls bytes from a source through
 * its buffer with Peek and Advance, and splits them into words with Word, counting newlines in
 * line_ for messages. Next turns one line's words into a DbJournalEntry. A quoted op word such as
 * "@pv@ " is read back as the word "pv".
 */
#include "db/journalfmt.h"

#include <cstring>

#include "db/msgdb.h"

namespace {
const char kHex[] = "0123456789ABCDEF";

int HexVal(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decimal number and a trailing space, in one append.
void AppendNumber(StrBuf* out, long long v) {
  // Digits are built backwards from the buffer's end. The magnitude is taken in unsigned
  // arithmetic, so the most negative value negates without overflow: -42 gives u=42, then "42",
  // then '-', and "-42 " is appended. Thirty-two bytes hold 20 digits, a sign and the space.
  char buf[32];
  char* end = buf + sizeof buf;
  char* p = end;
  *--p = ' ';
  unsigned long long u = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
  do {
    *--p = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) *--p = '-';
  out->Append(p, (int)(end - p));
}

bool IsSpace(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// High nibble first, upper case: byte 0x3A becomes "3A". No separator is written; callers append
// the space.
void AppendHex(StrBuf* out, const unsigned char* p, int n) {
  char* d = out->Extend(2 * n);
  for (int i = 0; i < n; i++) {
    d[2 * i] = kHex[p[i] >> 4];
    d[2 * i + 1] = kHex[p[i] & 15];
  }
  out->Terminate();
}

// Every word is five bytes including its space, matching the Append(..., 5) calls. The default
// covers JOP_END and any other value.
const char* OpWord(DbJournalOp op) {
  switch (op) {
    case JOP_PUT: return "@pv@ ";
    case JOP_REPLACE: return "@rv@ ";
    case JOP_DELETE: return "@dv@ ";
    case JOP_VERIFY: return "@vv@ ";
    case JOP_MID: return "@mx@ ";
    default: return "@ex@ ";
  }
}
}  // namespace

namespace DbJournalFmt {

// Copies each run up to and including an '@', then doubles it: "a@b" becomes "@a@@b@ ". An empty
// string becomes "@@ ", which Word reads back as an empty word.
void AppendQuoted(StrBuf* out, const StrPtr& s) {
  out->Append('@');
  const char* p = s.Text();
  const char* end = p + s.Length();
  while (p < end) {
    const char* at = (const char*)memchr(p, '@', end - p);
    if (!at) { out->Append(p, (int)(end - p)); break; }
    out->Append(p, (int)(at - p + 1));
    out->Append('@');
    p = at + 1;
  }
  out->Append("@ ", 2);
}

// Fields go out in the order of the record's own description, with its version number first. The
// reader decodes them with that same version's field list.
void AppendRecord(StrBuf* out, DbJournalOp op, const StrPtr& table, const DbRecord& r) {
  out->Append(OpWord(op), 5);
  AppendNumber(out, r.Desc()->version);
  AppendQuoted(out, table);
  for (int i = 0; i < r.Count(); i++) {
    switch (r.Type(i)) {
      case DFT_NAME:
      case DFT_TEXT: AppendQuoted(out, r.StrAt(i)); break;
      case DFT_OCTETS:
        AppendHex(out, r.OctetsAt(i), kDbOctetsSize);
        out->Append(' ');
        break;
      case DFT_BLOB:
        // An empty blob writes "0 " and then an empty hex word plus a space, leaving two spaces;
        // ReadField expects this.
        AppendNumber(out, r.StrAt(i).Length());
        AppendHex(out, (const unsigned char*)r.StrAt(i).Text(), r.StrAt(i).Length());
        out->Append(' ');
        break;
      default:
        AppendNumber(out, r.IntAt(i));
        break;
    }
  }
  out->Append('\n');
}

// The reader rejects a marker whose pid or time is zero.
void AppendMarker(StrBuf* out, DbJournalOp op, long long pid, long long time) {
  out->Append(OpWord(op), 5);
  AppendNumber(out, pid);
  AppendNumber(out, time);
  out->Append('\n');
}

}  // namespace DbJournalFmt

// Returns 0 once everything has been handed out, which Peek treats as the end of input.
int DbStringSource::Read(char* buf, int len, Error*) {
  int n = data_.Length() - pos_;
  if (n > len) n = len;
  memcpy(buf, data_.Text() + pos_, n);
  pos_ += n;
  return n;
}

// Looks at the next byte without consuming it, refilling only when the buffer is used up. A read
// that returns less than zero, or sets e, marks readFailed_; either way eof_ stops further reads
// and -1 is returned.
int DbJournalReader::Peek(Error* e) {
  if (pos_ < len_) return (unsigned char)buf_[pos_];
  if (eof_) return -1;
  int n = src_->Read(buf_.data(), (int)buf_.size(), e);
  if (n <= 0) {
    if (n < 0 || e->Test()) readFailed_ = true;
    eof_ = true;
    return -1;
  }
  pos_ = 0;
  len_ = n;
  return (unsigned char)buf_[0];
}

// Fails with ranOut_ set and no error when input ends before a word starts. This lets callers tell
// a clean end from a truncated word.
bool DbJournalReader::Word(StrBuf* word, int maxLen, Error* e, bool* quoted) {
  word->Clear();
  int c;
  // Skip white space, a buffer at a time.
  for (;;) {
    while (pos_ < len_ && IsSpace((unsigned char)buf_[pos_])) {
      if (buf_[pos_] == '\n') line_++;
      pos_++;
    }
    c = Peek(e);
    if (c < 0 || !IsSpace(c)) break;
  }
  if (e->Test()) return false;
  if (c < 0) {
    ranOut_ = true;
    return false;
  }
  if (quoted) *quoted = c == '@';
  // A quoted word ends at a single '@' followed by white space or the end of input. "@@" yields
  // one '@'; an '@' followed by any other byte is a quoting error.
  if (c == '@') {
    Advance();
    for (;;) {
      // Copy a run of plain bytes at once.
      if (Peek(e) < 0) {
        ranOut_ = true;
        if (!e->Test()) e->Set(MsgDb::EndInWord);
        return false;
      }
      const char* p = buf_.data() + pos_;
      const char* end = buf_.data() + len_;
      const char* at = (const char*)memchr(p, '@', end - p);
      const char* stop = at ? at : end;
      for (const char* q = p; q < stop; q++)
        if (*q == '\n') line_++;
      // The length is checked before appending, so a word never exceeds maxLen. Callers pass their
      // limit plus one to detect an oversize word and report their own error.
      if (word->Length() + (stop - p) > maxLen) { e->Set(MsgDb::WordTooBig); return false; }
      word->Append(p, (int)(stop - p));
      pos_ += (int)(stop - p);
      if (!at) continue;
      Advance();  // the "@"
      c = Peek(e);
      if (c == '@') {
        word->Append('@');
        Advance();
        continue;
      }
      if (c >= 0 && !IsSpace(c)) {
        e->Set(MsgDb::BadQuoting) << line_;
        return false;
      }
      if (e->Test()) return false;
      return true;
    }
  }
  // An unquoted word must be followed by white space. Input that ends inside it is EndInWord even
  // when bytes were collected.
  for (;;) {
    c = Peek(e);
    if (c < 0) {
      ranOut_ = true;
      if (!e->Test()) e->Set(MsgDb::EndInWord);
      return false;
    }
    // Take the run of non-space bytes in the buffer at once.
    int start = pos_;
    while (pos_ < len_ && !IsSpace((unsigned char)buf_[pos_])) pos_++;
    int n = pos_ - start;
    if (word->Length() + n > maxLen) { e->Set(MsgDb::WordTooBig); return false; }
    word->Append(buf_.data() + start, n);
    if (pos_ < len_) return true;  // stopped at white space
  }
}

// The sign is optional. An empty word or a bare sign fails, and "+7" gives 7.
static bool ParseInt(const StrPtr& w, long long* v) {
  const char* p = w.Text();
  const char* end = p + w.Length();
  bool neg = false;
  if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';
  if (p == end) return false;
  unsigned long long x = 0;
  for (; p < end; p++) {
    if (*p < '0' || *p > '9') return false;
    x = x * 10 + (unsigned)(*p - '0');
  }
  *v = neg ? -(long long)x : (long long)x;
  return true;
}

// The extra byte in the limit lets a longer word surface as NumberTooBig rather than the generic
// WordTooBig.
bool DbJournalReader::Integer(long long* v, Error* e) {
  if (!Word(&word_, kMaxNumber + 1, e)) {
    if (e->CheckId(MsgDb::WordTooBig)) { e->Clear(); e->Set(MsgDb::NumberTooBig); }
    return false;
  }
  if (word_.Length() > kMaxNumber) { e->Set(MsgDb::NumberTooBig); return false; }
  if (!ParseInt(word_, v)) {
    e->Set(MsgDb::BadNumber) << word_;
    return false;
  }
  return true;
}

// Requires exactly 2n hex digits of either case: n=2 with "0aFF" gives {0x0A, 0xFF}.
bool DbJournalReader::Octets(unsigned char* out, int n, Error* e) {
  if (!Word(&word_, 2 * n + 1, e)) {
    if (e->CheckId(MsgDb::WordTooBig)) { e->Clear(); e->Set(MsgDb::OctetMismatch); }
    return false;
  }
  if (word_.Length() != 2 * n) { e->Set(MsgDb::OctetMismatch); return false; }
  for (int i = 0; i < n; i++) {
    int h = HexVal(word_[2 * i]), l = HexVal(word_[2 * i + 1]);
    if (h < 0 || l < 0) { e->Set(MsgDb::OctetMismatch); return false; }
    out[i] = (unsigned char)(h * 16 + l);
  }
  return true;
}

bool DbJournalReader::ReadField(int type, DbRecord* r, int i, Error* e) {
  switch (type) {
    case DFT_NAME:
    case DFT_TEXT:
      if (!Word(r->StrSlotAt(i), kMaxWord, e)) break;
      return true;
    case DFT_OCTETS: {
      unsigned char b[kDbOctetsSize];
      if (!Octets(b, kDbOctetsSize, e)) break;
      r->SetOctetsAt(i, b);
      return true;
    }
    case DFT_BLOB: {
      long long n;
      if (!Integer(&n, e)) break;
      // The bound keeps the hex word, twice n digits, within kMaxWord.
      if (n < 0 || n > kMaxWord / 2) { e->Set(MsgDb::OctetMismatch); return false; }
      StrBuf* s = r->StrSlotAt(i);
      s->Clear();
      if (n == 0) {
        // An empty blob is written as its length and an empty hex word;
        // the empty word is just the separating white space.
        return true;
      }
      if (!Word(&word_, (int)(2 * n) + 1, e)) {
        if (e->CheckId(MsgDb::WordTooBig)) { e->Clear(); e->Set(MsgDb::OctetMismatch); }
        break;
      }
      if (word_.Length() != 2 * n) { e->Set(MsgDb::OctetMismatch); return false; }
      char* d = s->Extend((int)n);
      for (long long k = 0; k < n; k++) {
        int h = HexVal(word_[2 * k]), l = HexVal(word_[2 * k + 1]);
        if (h < 0 || l < 0) { e->Set(MsgDb::OctetMismatch); return false; }
        d[k] = (char)(h * 16 + l);
      }
      s->Terminate();
      return true;
    }
    default: {
      long long v;
      if (!Integer(&v, e)) break;
      r->SetIntAt(i, v);
      return true;
    }
  }
  // A sub-reader that failed without setting an error ran out of input, so the entry was cut
  // short.
  if (!e->Test()) e->Set(MsgDb::EndInWord);
  return false;
}

bool DbJournalReader::Next(DbJournalEntry* entry, Error* e) {
  bool quoted = false;
  ranOut_ = false;
  if (!Word(&word_, 64, e, &quoted)) {
    // No word and no error means the input ended between entries, which is not a truncation.
    if (!e->Test()) ranOut_ = false;  // a clean end between entries
    if (e->CheckId(MsgDb::WordTooBig)) { e->Clear(); e->Set(MsgDb::BadOpcode) << "?"; }
    return false;
  }
  entry->line = line_;
  const StrBuf& w = word_;
  bool ver = false;
  if (w == "pv" || w == "put") entry->op = JOP_PUT;
  else if (w == "rv") entry->op = JOP_REPLACE;
  else if (w == "dv" || w == "del") entry->op = JOP_DELETE;
  else if (w == "vv") entry->op = JOP_VERIFY;
  else if (w == "ver") { entry->op = JOP_VERIFY; ver = true; }
  else if (w == "mx") entry->op = JOP_MID;
  else if (w == "ex") entry->op = JOP_END;
  else {
    e->Set(MsgDb::BadOpcode) << w;
    return false;
  }
  // Pid and time are read into a separate Error, so any bad number becomes a single BadMarker.
  // After them only spaces, tabs or CR may precede the newline, which is left for the next Word to
  // skip.
  if (entry->op == JOP_MID || entry->op == JOP_END) {
    Error sub;
    if (!Integer(&entry->pid, &sub) || !Integer(&entry->time, &sub) || !entry->pid ||
        !entry->time) {
      e->Set(MsgDb::BadMarker);
      return false;
    }
    // A marker is whole only with its newline: the commit point is the
    // complete line (the live journal's tail repair and end-marker search
    // count it so too).
    for (;;) {
      int c = Peek(e);
      if (c < 0) {
        if (e->Test()) return false;
        ranOut_ = true;
        e->Set(MsgDb::EndInWord);
        return false;
      }
      if (c == '\n') break;
      if (c != ' ' && c != '\t' && c != '\r') {
        e->Set(MsgDb::BadMarker);
        return false;
      }
      Advance();
    }
    return true;
  }
  long long version;
  {
    Error sub;
    // A failure reports NoTableVersion for the "ver" spelling and NoVersion otherwise.
    if (!Integer(&version, &sub)) {
      e->Set(ver ? MsgDb::NoTableVersion : MsgDb::NoVersion);
      return false;
    }
  }
  StrBuf table;
  {
    Error sub;
    if (!Word(&table, 256, &sub)) {
      e->Set(MsgDb::NoTable);
      return false;
    }
  }
  const DbSchema& schema = DbSchema::Get();
  // An unknown table name fails here with the error Find sets.
  int ti = schema.Find(table, e);
  if (ti < 0) return false;
  const DbTableSchema& t = schema.Table(ti);
  // Versions outside 0..255 are rejected before the lookup.
  const DbRecordDesc* d = (version >= 0 && version < 256) ? t.Version((int)version) : nullptr;
  if (!d) {
    e->Set(MsgDb::UnknownVersion);
    return false;
  }
  entry->table = ti;
  // A line at the current version is read straight into entry->record, which is reset only when
  // its description differs so its buffers are reused. An older version is read into a temporary
  // record and converted to the current version with FromVersion.
  if (d == &t.Current()) {
    if (entry->record.Desc() != d) entry->record.Reset(d);
    for (int i = 0; i < d->Count(); i++)
      if (!ReadField(d->fields[i].type, &entry->record, i, e)) return false;
  } else {
    DbRecord old(d);
    for (int i = 0; i < d->Count(); i++)
      if (!ReadField(d->fields[i].type, &old, i, e)) return false;
    DbCodec::FromVersion(old, t.Current(), &entry->record);
  }
  return true;
}
