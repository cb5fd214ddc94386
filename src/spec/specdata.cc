/*
 * Moves form values between their line form and SpecValue, and keeps them in a dictionary. GetLine
 * and SetLine sit above Get and Set, joining or splitting word values with JoinWords and
 * SplitWords. SpecDataTable stores each value under Key(el, x) and its form line under the same
 * key in lines_.
 */
#include "spec/specdata.h"

#include "spec/msgspec.h"

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

void SpecData::SplitWords(const StrPtr& line, std::vector<StrBuf>* words) {
  words->clear();
  const char* p = line.Text();
  const char* end = p + line.Length();
  // Takes at most 10 words: a "b c" d gives a, b c and d; an unclosed quote runs to the end of the
  // line, and "" gives an empty word.
  while (words->size() < 10) {
    while (p < end && IsBlank(*p)) p++;
    if (p >= end) break;
    if (*p == '"') {
      const char* q = ++p;
      while (q < end && *q != '"') q++;
      words->emplace_back(StrRef(p, (int)(q - p)));
      p = q < end ? q + 1 : end;
    } else {
      const char* q = p;
      while (q < end && !IsBlank(*q)) q++;
      words->emplace_back(StrRef(p, (int)(q - p)));
      p = q;
    }
  }
  // Text beyond the tenth word still counts against the word count.
  while (p < end && IsBlank(*p)) p++;
  // Anything left becomes one more word, so a line of 11 words yields 11 entries and fails the
  // count check in SetLine.
  if (p < end) words->emplace_back(StrRef(p, (int)(end - p)));
}

void SpecData::JoinWords(const std::vector<StrBuf>& words, StrBuf* line) {
  line->Clear();
  for (size_t i = 0; i < words.size(); i++) {
    const StrBuf& w = words[i];
    if (i) line->Append(' ');
    // Quoted so that SplitWords reads it back as one word: {a, b c, empty} joins to a "b c" "".
    bool quote = w.IsEmpty() || memchr(w.Text(), ' ', w.Length()) ||
                 memchr(w.Text(), '\t', w.Length()) || memchr(w.Text(), '#', w.Length());
    if (quote) line->Append('"');
    line->Append(w);
    if (quote) line->Append('"');
  }
}

bool SpecData::GetLine(const SpecElem& el, int x, StrBuf* line, StrBuf* comment) {
  SpecValue v;
  if (!Get(el, x, &v, comment)) return false;
  if (el.IsWords())
    JoinWords(v.words, line);
  else
    line->Set(v.text);
  return true;
}

void SpecData::SetLine(const SpecElem& el, int x, const StrPtr& line, Error* e) {
  SpecValue v;
  if (el.IsWords()) {
    SplitWords(line, &v.words);
    // The count must match exactly: with nWords 1, the line "x y" gives 2 words and Set is never
    // called.
    if ((int)v.words.size() != el.nWords) {
      e->Set(MsgSpec::WrongWordCount) << el.tag;
      return;
    }
  } else {
    v.text.Set(line);
  }
  Set(el, x, v, e);
}

bool SpecData::Get(const SpecElem&, int, SpecValue*, StrBuf*) {
  // A source that does not implement Get has no values to give.
  return false;
}

void SpecData::Set(const SpecElem&, int, const SpecValue&, Error* e) { e->Set(MsgSpec::SetCalled); }

StrBuf SpecDataTable::Key(const SpecElem& el, int x) {
  StrBuf k(el.tag);
  // Only list fields take an index: View at x 2 is View2, while Owner stays Owner.
  if (el.IsList()) k.AppendInt(x);
  return k;
}

bool SpecDataTable::Get(const SpecElem& el, int x, SpecValue* v, StrBuf*) {
  // A single field has nothing past index 0.
  if (!el.IsList() && x > 0) return false;
  const StrPtr* s = dict_->GetVar(Key(el, x));
  if (!s) return false;
  if (el.IsWords())
    SplitWords(*s, &v->words);
  else
    v->text.Set(*s);
  return true;
}

void SpecDataTable::Set(const SpecElem& el, int x, const SpecValue& v, Error*) {
  StrBuf k = Key(el, x);
  if (el.IsWords()) {
    StrBuf line;
    JoinWords(v.words, &line);
    dict_->ReplaceVar(k.Text(), line);
  } else {
    dict_->ReplaceVar(k.Text(), v.text);
  }
}

void SpecDataTable::SetLineNumber(const SpecElem& el, int x, int line) {
  StrBuf n;
  n.AppendInt(line);
  lines_.ReplaceVar(Key(el, x).Text(), n);
}

int SpecDataTable::LineOf(const StrPtr& key) const {
  const StrPtr* v = const_cast<StrBufDict&>(lines_).GetVar(key);
  return v ? v->Atoi() : 0;
}
