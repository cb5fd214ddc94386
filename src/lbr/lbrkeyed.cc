/*
 * Rewrites $keyword$ markers in revision content as it streams through an archive. LbrKeywords
 * decides which names are keywords and what their values are. KeywordFilter scans bytes fed in
 * pieces of any size and keeps a partly read marker in held_ between calls. LbrKeyed runs the
 * filter on Write before passing bytes to the inner archive, and on Read after fetching them. A
 * dictionary without SetRevision contracts markers to $Name$; after SetRevision it expands them.
 */
#include "lbr/lbrkeyed.h"

#include <cstdio>
#include <ctime>

#include "sys/filesys.h"

// Escaping '$' keeps an expanded value from closing its marker early. For example, "a$b" becomes
// "a&#36;b".
static void AppendEscaped(StrBuf* out, const StrPtr& s) {
  for (int i = 0; i < s.Length(); i++) {
    if (s[i] == '$')
      out->Append("&#36;");
    else
      out->Append(s[i]);
  }
}

void LbrKeywords::SetRevision(const StrPtr& depotFile, int rev, int change, long long date,
                              const StrPtr& author) {
  expanding_ = true;
  depotFile_.Set(depotFile);
  rev_ = rev;
  change_ = change;
  date_ = date;
  author_.Set(author);
}

bool LbrKeywords::Lookup(const StrPtr& name, StrBuf* value) const {
  value->Clear();
  // Id and Header are known under either keyword setting. The other six names are known only when
  // the keyword bits equal 0x20, so a +ko type (0x10) answers false for File.
  bool idOnly = name == "Id" || name == "Header";
  bool all = (type_ & FT_KEYWORD_MASK) == FT_KEYWORD_ALL;
  if (!idOnly) {
    if (!all) return false;
    if (name != "File" && name != "Revision" && name != "Change" && name != "Date" &&
        name != "DateTime" && name != "Author")
      return false;
  }
  // While contracting, every known name has the empty value, which Closed writes as "name$".
  if (!expanding_) return true;
  if (idOnly) {
    AppendEscaped(value, depotFile_);
    // For example, file a.c at revision 3 gives "a.c#3".
    value->Append("#");
    value->AppendInt(rev_);
  } else if (name == "File") {
    AppendEscaped(value, depotFile_);
  } else if (name == "Revision") {
    value->Append("#");
    if (rev_)
      value->AppendInt(rev_);
    else
      value->Append("none");
  } else if (name == "Change") {
    if (change_)
      value->AppendInt(change_);
    else
      value->Append("default");
  } else if (name == "Date" || name == "DateTime") {
    time_t t = (time_t)date_;
    struct tm tmv;
    char buf[64];
    // If the time cannot be converted, the fields fall back to 1970/01/01 00:00:00, so Date and
    // DateTime still format.
    if (!localtime_r(&t, &tmv)) {
      memset(&tmv, 0, sizeof tmv);
      tmv.tm_year = 70;
      tmv.tm_mday = 1;
    }
    if (name == "Date")
      snprintf(buf, sizeof buf, "%04d/%02d/%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
               tmv.tm_mday);
    else
      snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tmv.tm_year + 1900,
               tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    value->Append(buf);
  } else {
    AppendEscaped(value, author_);
  }
  return true;
}

void KeywordFilter::Closed(StrBuf* out) {
  // The name ends at the first ':', which discards an old value. For example, held_ "Id: old "
  // gives the name "Id".
  const char* colon = (const char*)memchr(held_.Text(), ':', held_.Length());
  StrRef name(held_.Text(), colon ? (int)(colon - held_.Text()) : held_.Length());
  if (dict_->Lookup(name, &value_)) {
    out->Append(name);
    if (value_.IsEmpty()) {
      out->Append("$");
    } else {
      out->Append(": ");
      out->Append(value_);
      out->Append(" $");
    }
    // On an unknown name collecting_ stays true. For example, "$x$Id$" passes "$x$" and then
    // expands Id.
    collecting_ = false;
  } else {
    // Not a keyword: its closing "$" may open the next one.
    out->Append(held_);
    out->Append("$");
  }
  held_.Clear();
}

// The opening $ is written at once and only the bytes after it are held, so Closed writes the name
// and the closing $ but never the opener.
void KeywordFilter::Feed(const char* p, int n, StrBuf* out) {
  const char* end = p + n;
  while (p < end) {
    if (!collecting_) {
      const char* d = (const char*)memchr(p, '$', (size_t)(end - p));
      if (!d) {
        out->Append(p, (int)(end - p));
        return;
      }
      out->Append(p, (int)(d - p) + 1);
      p = d + 1;
      collecting_ = true;
      held_.Clear();
      continue;
    }
    const char* q = p;
    while (q < end && *q != '$' && *q != '\n' && *q != 0) q++;
    held_.Append(p, (int)(q - p));
    p = q;
    // At the end of a piece, held_ keeps the partial marker and collecting_ stays set, so a marker
    // split across Feed calls is still found.
    if (p == end) return;
    if (*p == '$') {
      p++;
      Closed(out);
    } else {
      // Newline or NUL: not a keyword; the byte is handled as plain text.
      out->Append(held_);
      held_.Clear();
      collecting_ = false;
    }
  }
}

// Held bytes are passed on without a closing $, since none was seen. For example, content ending
// in "$Id" comes out unchanged.
void KeywordFilter::Finish(StrBuf* out) {
  if (collecting_) out->Append(held_);
  held_.Clear();
  collecting_ = false;
}

// Takes the inner archive's names, so messages from the wrapper name the real file.
LbrKeyed::LbrKeyed(std::unique_ptr<Lbr> inner, const LbrKeywords& dict)
    : Lbr(inner->LbrFile(), inner->LbrRev()), inner_(std::move(inner)), dict_(dict) {}

void LbrKeyed::Open(bool forWrite, Error* e) {
  // A new filter for each Open discards any state left from an earlier pass.
  filter_ = std::make_unique<KeywordFilter>(&dict_);
  writing_ = forWrite;
  innerDone_ = false;
  out_.Clear();
  outPos_ = 0;
  inner_->Open(forWrite, e);
}

// The output can lag the input while a marker is incomplete; those bytes reach inner_ at Close
// through Finish.
void LbrKeyed::Write(const char* buf, int len, Error* e) {
  out_.Clear();
  filter_->Feed(buf, len, &out_);
  if (out_.Length()) inner_->Write(out_.Text(), out_.Length(), e);
}

int LbrKeyed::Read(char* buf, int maxLen, Error* e) {
  char block[kFileBlock];
  // This loops because one inner block can produce no output when all of it is held; the loop ends
  // once output exists or the inner end has been flushed.
  while (outPos_ >= out_.Length() && !innerDone_) {
    out_.Clear();
    outPos_ = 0;
    int n = inner_->Read(block, sizeof block, e);
    if (e->Test()) return 0;
    if (n <= 0) {
      filter_->Finish(&out_);
      innerDone_ = true;
    } else {
      filter_->Feed(block, n, &out_);
    }
  }
  int n = out_.Length() - outPos_;
  if (n > maxLen) n = maxLen;
  if (n <= 0) return 0;
  memcpy(buf, out_.Text() + outPos_, (size_t)n);
  outPos_ += n;
  return n;
}

void LbrKeyed::Close(Error* e) {
  // Only a write needs this flush, because Read already called Finish at the end. The filter is
  // dropped before the inner Close.
  if (writing_ && filter_) {
    out_.Clear();
    filter_->Finish(&out_);
    if (out_.Length()) inner_->Write(out_.Text(), out_.Length(), e);
  }
  filter_.reset();
  inner_->Close(e);
}
