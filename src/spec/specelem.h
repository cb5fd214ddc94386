// SpecElem: one field of a form definition, and the names of its value
// types, presence rules and layout hints.
//
// A definition string is a run of elements, each ended by ";;":
//
//   Tag;key:value;key;...;;
//
// with keys code, type, opt, fmt, words, len, seq, pre, val and the bare
// keys rq (required) and ro (read-only).  Unknown keys are ignored; an
// empty item ends the element.
#pragma once

#include "support/strbuf.h"

// Value types, in definition-language order.
enum SpecType {
  SDT_WORD = 0,   // one line of N words
  SDT_WLIST,      // lines of N words each
  SDT_SELECT,     // one word out of the allowed values
  SDT_LINE,       // one line of free text
  SDT_LLIST,      // lines of free text
  SDT_DATE,
  SDT_TEXT,       // a block of lines
  SDT_BULK,       // a block of lines, like text
};

// Presence rules, in definition-language order.
enum SpecOpt {
  SDO_OPTIONAL = 0,
  SDO_DEFAULT,    // printed as a bare tag even without a value
  SDO_REQUIRED,
  SDO_ONCE,
  SDO_ALWAYS,
  SDO_KEY,
};

// Layout hints for clients that lay forms out.
enum SpecFmt { SDF_NORMAL = 0, SDF_LEFT, SDF_RIGHT, SDF_INDENT };

class SpecElem {
 public:
  StrBuf tag;
  int type = SDT_WORD;
  int opt = SDO_OPTIONAL;
  int fmt = SDF_NORMAL;
  int nWords = 1;        // 8 bits in the definition
  int maxLength = 0;     // 16 bits
  int seq = 0;
  int code = 0;
  StrBuf preset;
  bool hasPreset = false;
  StrBuf values;         // allowed values separated by '/'
  bool hasValues = false;
  int index = 0;         // position in the definition

  bool IsRequired() const { return opt == SDO_REQUIRED || opt == SDO_KEY; }
  bool IsReadOnly() const { return opt == SDO_ONCE || opt == SDO_ALWAYS || opt == SDO_KEY; }
  bool IsList() const { return type == SDT_WLIST || type == SDT_LLIST; }
  bool IsWords() const { return type == SDT_WORD || type == SDT_WLIST || type == SDT_SELECT; }
  bool IsBlock() const { return type == SDT_TEXT || type == SDT_BULK; }

  // Tag, code, type, words, option and allowed values agree.
  bool operator==(const SpecElem& o) const;

  static const char* TypeName(int type);
  static const char* OptName(int opt);
  static const char* FmtName(int fmt);
  // -1 when the name is unknown.
  static int TypeCode(const StrPtr& name);
  static int OptCode(const StrPtr& name);
  static int FmtCode(const StrPtr& name);
};
