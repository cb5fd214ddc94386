/*
 * Maps the type, option and layout enums to their definition-language names and back, each table
 * listing names in enum order so that a name's position is its value, and compares elements.
 */
#include "spec/specelem.h"

namespace {

const char* const kTypes[] = {"word", "wlist", "select", "line", "llist", "date", "text", "bulk"};
const char* const kOpts[] = {"optional", "default", "required", "once", "always", "key"};
const char* const kFmts[] = {"normal", "L", "R", "I"};

template <int N>
int Lookup(const char* const (&names)[N], const StrPtr& name) {
  for (int i = 0; i < N; i++)
    if (name == names[i]) return i;
  return -1;
}

}  // namespace

bool SpecElem::operator==(const SpecElem& o) const {
  // fmt, seq, maxLength, preset and index are not compared, so elements that differ only there
  // count as equal.
  return tag == o.tag && code == o.code && type == o.type && nWords == o.nWords && opt == o.opt &&
         values == o.values;
}

const char* SpecElem::TypeName(int t) { return kTypes[t]; }
const char* SpecElem::OptName(int o) { return kOpts[o]; }
const char* SpecElem::FmtName(int f) { return kFmts[f]; }
int SpecElem::TypeCode(const StrPtr& name) { return Lookup(kTypes, name); }
int SpecElem::OptCode(const StrPtr& name) { return Lookup(kOpts, name); }
int SpecElem::FmtCode(const StrPtr& name) { return Lookup(kFmts, name); }
