// SpecData: where a form's values come from when it is formatted and go to
// when it is parsed.  A form manager implements Get and Set over its own
// records; SpecDataTable keeps the values in a string dictionary.
//
// Word fields (word, wlist, select) travel as word lists; the other types
// as one text.  GetLine joins words with single blanks, quoting a word that
// is empty or holds a blank or '#'; SetLine splits a line into words (a
// word that begins with '"' runs to the next '"', quotes removed, at most
// 10 words) and requires exactly the element's word count.
#pragma once

#include <vector>

#include "spec/specelem.h"
#include "support/error.h"
#include "support/strdict.h"

struct SpecValue {
  std::vector<StrBuf> words;  // word fields
  StrBuf text;                // every other type
};

class SpecData {
 public:
  virtual ~SpecData() = default;
  // The value text of element el at list index x (0 for single fields);
  // false when there is none (which also ends a list).
  virtual bool GetLine(const SpecElem& el, int x, StrBuf* line, StrBuf* comment);
  virtual void SetLine(const SpecElem& el, int x, const StrPtr& line, Error* e);
  // Parse tells where each value was read (its form line), before SetLine.
  virtual void SetLineNumber(const SpecElem&, int, int) {}
  // What managers implement; the base versions report a fatal error.
  virtual bool Get(const SpecElem& el, int x, SpecValue* v, StrBuf* comment);
  virtual void Set(const SpecElem& el, int x, const SpecValue& v, Error* e);

  // Word splitting and joining as described above.
  static void SplitWords(const StrPtr& line, std::vector<StrBuf>* words);
  static void JoinWords(const std::vector<StrBuf>& words, StrBuf* line);
};

// Values in a dictionary: single fields under the tag, list fields under
// the tag followed by the decimal index (View0, View1, ...).  Word values
// are kept as their joined line.
class SpecDataTable : public SpecData {
 public:
  SpecDataTable() : dict_(&own_) {}
  explicit SpecDataTable(StrDict* dict) : dict_(dict) {}
  bool Get(const SpecElem& el, int x, SpecValue* v, StrBuf* comment) override;
  void Set(const SpecElem& el, int x, const SpecValue& v, Error* e) override;
  StrDict* Dict() { return dict_; }
  void SetLineNumber(const SpecElem& el, int x, int line) override;
  // The form line a value was read from (Key() names it); 0 when unknown.
  int LineOf(const StrPtr& key) const;

  // The key a value of el at index x is stored under.
  static StrBuf Key(const SpecElem& el, int x);

 private:
  StrBufDict own_;
  StrDict* dict_;
  StrBufDict lines_;
};
