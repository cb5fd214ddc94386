// PlainPathComponents: the one check of a path's components for paths
// that arrive from outside (archive names in records, depot Maps, paths
// below a remote depot's root, names below the server's root).
//
// Contract: the path is split at '/' (and at '\' too when
// rules.backslash); no component may be "..", and, unless
// rules.emptyAndDot, none may be empty or "." -- so an empty path, a
// leading or trailing '/' and "a//b" are refused too.  With
// rules.maxComponent above 0 no component may be longer.  Nothing else
// is looked at: NUL bytes, absolute forms, the whole length and the
// characters allowed are each caller's own rule, checked beside this one.
// No system call: symbolic links are the file layer's concern
// (PathStaysBelow).
#pragma once

#include "support/strptr.h"

struct PlainPathRules {
  bool backslash = false;    // '\' separates components as '/' does
  bool emptyAndDot = false;  // empty and "." components pass; only ".." is refused
  int maxComponent = 0;      // longest component in bytes; 0: no bound
};

bool PlainPathComponents(const StrPtr& path, const PlainPathRules& rules = {});
