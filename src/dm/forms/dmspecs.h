// The form types the server knows: for each, its storage name, built-in
// definition string, header comment and the range of field codes custom
// fields of an edited definition may use.
#pragma once

#include "spec/spec.h"

struct DmSpecType {
  const char* name;        // "client", "job", ...
  const char* storage;     // where an edited definition is kept
  const char* definition;  // built-in definition string
  const char* comment;     // header comment of every formatted form
  int lowCode, highCode;   // custom field codes
  int builtInHigh;         // highest code the built-in definition uses
};

// Null when the type is unknown.
const DmSpecType* DmFindSpecType(const char* name);
// The definition of the client form for clients older than protocol 20:
// no SubmitOptions, AltRoots as text, no layout hints.
extern const char* const kDmOldClientDefinition;
constexpr int kDmOldClientProtocol = 20;
