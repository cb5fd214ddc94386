// Spec::Parse: a filled-in form into a SpecData.

#include <cstring>
#include <vector>

#include "spec/msgspec.h"
#include "spec/spec.h"
#include "spec/spectokenizer.h"

namespace {

// The allowed value that matches v ignoring case, or nullptr.
bool MatchAllowed(const StrPtr& allowed, const StrPtr& v, StrBuf* match) {
  const char* p = allowed.Text();
  const char* end = p + allowed.Length();
  while (p <= end) {
    const char* q = p;
    while (q < end && *q != '/') q++;
    StrRef candidate(p, (int)(q - p));
    if (candidate.CompareFolded(v) == 0) {
      match->Set(candidate);
      return true;
    }
    p = q + 1;
  }
  return false;
}

}  // namespace

void Spec::Parse(const StrPtr& text, SpecData* data, Error* e, bool validate) const {
  // Stored text never holds a NUL: a record with one could not be listed,
  // dumped or restored.
  if (const char* nul = (const char*)std::memchr(text.Text(), 0, (size_t)text.Length())) {
    int line = 1;
    for (const char* p = text.Text(); p < nul; p++) line += *p == '\n';
    e->Set(MsgSpec::NulInForm);
    e->Set(MsgSpec::ErrorAtLine) << line;
    return;
  }
  SpecTokenizer tok(text);
  std::vector<int> counts(elems_.size(), 0);
  StrBuf tag, value;
  auto fail = [&]() { e->Set(MsgSpec::ErrorAtLine) << tok.Line(); };
  for (;;) {
    SpecTokenizer::Token t = tok.Next(&tag, false, e);
    if (t == SpecTokenizer::T_END) break;
    if (t == SpecTokenizer::T_ERROR) return fail();
    const SpecElem* el = Find(tag, e);
    if (!el) return fail();
    for (;;) {
      t = tok.Next(&value, el->IsBlock(), e);
      if (t == SpecTokenizer::T_ENDVALUES) break;
      if (t == SpecTokenizer::T_ERROR) return fail();
      int& n = counts[el->index];
      if (n > 0 && !el->IsList()) {
        e->Set(MsgSpec::TooManyEntries) << el->tag;
        return fail();
      }
      if (validate && el->type == SDT_SELECT && el->hasValues) {
        StrBuf match;
        if (!MatchAllowed(el->values, value, &match)) {
          e->Set(MsgSpec::NotAllowedValue) << el->tag << el->values;
          return fail();
        }
        value = match;
      }
      data->SetLineNumber(*el, n, tok.Line());
      if (el->IsWords()) {
        data->SetLine(*el, n++, value, e);
      } else {
        // A text value moves into place, as SetLine would copy it: a form's
        // value may be as large as a message (a description), and each
        // copy held at once costs that much again.
        SpecValue v;
        v.text.Swap(value);
        data->Set(*el, n++, v, e);
      }
      if (e->Test()) return fail();
    }
  }
  if (!validate) return;
  for (const SpecElem& el : elems_) {
    if (el.IsRequired() && counts[el.index] == 0) {
      e->Set(MsgSpec::MissingRequired) << el.tag;
      return fail();
    }
  }
}
