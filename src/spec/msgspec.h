// Messages of the form language: definitions, parsing and field values
// (ES_SUPP codes 400-599).
#pragma once

#include "support/errorid.h"

struct MsgSpec {
  static const ErrorId NulInForm;
  // Definition strings.
  static const ErrorId UnknownType;       // "Unknown type '%type%' for field '%field%'."
  static const ErrorId UnknownOption;     // "Unknown option '%option%' for field '%field%'."
  // Lookups.
  static const ErrorId UnknownField;      // "Unknown field name '%field%'."
  static const ErrorId NoNumberedField;   // "Can't find numbered field in spec."
  // Parsing a filled-in form.
  static const ErrorId SyntaxError;       // "Syntax error in '%value%'."
  static const ErrorId NoEndQuote;        // "No matching end quote in '%value%'."
  static const ErrorId TooManyEntries;    // "Too many entries for field '%field%'."
  static const ErrorId NotAllowedValue;   // "Value for field '%field%' must be one of %text%."
  static const ErrorId MissingRequired;   // "Missing required field '%field%'."
  static const ErrorId ErrorAtLine;       // "Error detected at line %line%."
  static const ErrorId WrongWordCount;    // "Wrong number of words for field '%field%'."
  // Data sources that do not implement a slot.
  static const ErrorId GetCalled;         // "SpecData::Get called!"
  static const ErrorId SetCalled;         // "SpecData::Set called!"
};
