// Job views: the search expressions of `jobs -e` and of a user's JobView.
//
// Tokens (blank, tab and newline separate them): end, "=", ">", ">=",
// "<", "<=", "|", "&", "^", "(", ")" and words (any other run of
// characters up to white space or an operator character; a backslash
// takes the next character into the word literally).
//
// Grammar, lowest precedence first:
//   sequence := or-expr { or-expr }      juxtaposition is "and"
//   or-expr  := and-expr [ "|" or-expr ]
//   and-expr := unary [ "&" and-expr ]
//   unary    := "(" sequence ")" | "^" unary | term
//   term     := word [ ("=" | ">" | ">=" | "<" | "<=") word ]
//
// Evaluation is over sets of job names read from the word and date
// indexes: a bare word matches jobs with that word in any text field;
// field=value matches the field's words ("*" matches any characters);
// comparisons on text fields succeed when any word compares so; on date
// fields the value is yyyy/mm/dd[:hh:mm:ss] and a date without a time
// stands for the whole day.  "^" only subtracts, as an operand of "&" or
// juxtaposition.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "db/dbtable.h"
#include "spec/spec.h"
#include "support/error.h"

enum DmxOp { DMX_AND = 0, DMX_OR, DMX_NOT, DMX_EQ, DMX_GT, DMX_GE, DMX_LT, DMX_LE, DMX_WORD };

struct DmxNode {
  int op = DMX_WORD;
  std::string word;                 // DMX_WORD
  std::unique_ptr<DmxNode> left, right;  // children; comparisons hold two words
};

// Null and "Expression parse error at '%line%'." (with the unparsed rest)
// when the text is malformed.
std::unique_ptr<DmxNode> DmxParse(const StrPtr& text, Error* e);

// "yyyy/mm/dd", "yyyy/mm/dd:hh:mm:ss" or "yyyy/mm/dd hh:mm:ss" as local
// time; hasTime tells whether a time of day was given.
bool DmxParseDate(const StrPtr& text, long long* t, bool* hasTime);

using DmxJobSet = std::set<std::string>;

// Runs a parsed view over the indexes (both read-locked).  Field names are
// looked up in the job specification.
class DmxSearch {
 public:
  DmxSearch(DbTable* ixtext, DbTable* ixdate, const Spec* jobSpec)
      : ixtext_(ixtext), ixdate_(ixdate), spec_(jobSpec) {}
  DmxJobSet Run(const DmxNode& n, Error* e);

 private:
  DmxJobSet Eval(const DmxNode& n, Error* e);
  DmxJobSet Word(const std::string& w, int code, Error* e);  // code < 0: any text field
  DmxJobSet Compare(int op, const SpecElem& field, const std::string& value, Error* e);
  DmxJobSet DateRange(int code, long long from, long long to, Error* e);  // [from, to)
  DbTable* ixtext_;
  DbTable* ixdate_;
  const Spec* spec_;
};
