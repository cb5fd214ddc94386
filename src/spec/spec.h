// Spec: a form layout compiled from a definition string (see specelem.h),
// with the header comment printed at the top of every form.  It formats a
// form from a SpecData and parses a filled-in form back into one.
//
// Form text: "Tag:" at column 0 starts a field.  Single values follow the
// colon on the same line; list values and text blocks sit on the following
// lines, each indented by a blank or tab.  '#' starts a comment anywhere
// outside quotes and text blocks.  Parsing stops at the first error, which
// is followed by "Error detected at line N."; values already handed to the
// SpecData stay there, so a caller that must leave an object unchanged
// parses into scratch data first.
#pragma once

#include <vector>

#include "spec/specdata.h"
#include "spec/specelem.h"
#include "support/error.h"

class Spec {
 public:
  Spec() = default;
  // Decodes a definition string; stops at the first error.
  Spec(const char* definition, const char* comment, Error* e);
  void Decode(const StrPtr& definition, Error* e);
  void SetComment(const StrPtr& comment) { comment_ = comment; }

  // The definition string of this Spec.
  void Encode(StrBuf* out) const;

  // By tag (ASCII case-insensitive) or by code; nullptr and an error when
  // absent.
  const SpecElem* Find(const StrPtr& tag, Error* e) const;
  const SpecElem* Find(int code, Error* e) const;
  const SpecElem* Find(const StrPtr& tag) const;
  const SpecElem* Find(int code) const;

  int Count() const { return (int)elems_.size(); }
  const SpecElem& Get(int i) const { return elems_[i]; }
  SpecElem& Get(int i) { return elems_[i]; }
  void Add(const SpecElem& el);
  const StrPtr& Comment() const { return comment_; }
  bool operator==(const Spec& o) const;

  void Format(SpecData* data, StrBuf* out) const;
  // validate: check select values and required fields.
  void Parse(const StrPtr& text, SpecData* data, Error* e, bool validate = true) const;

 private:
  StrBuf comment_;
  std::vector<SpecElem> elems_;
};
