// DmParseChangeArg: the changelist a "-c" option names.
//
// "default" is the workspace's default changelist (0); otherwise a
// changelist number above 0 (DmChangeNumber: digits only, at most
// kDmMaxChange).  Anything else names no changelist: "Change %change%
// unknown." in *e, false.  Whether the changelist exists, and whose it is,
// is for the caller to check.
#pragma once

#include "dm/dmtext.h"
#include "support/error.h"
#include "support/strptr.h"

bool DmParseChangeArg(const StrPtr& text, long long* change, Error* e);
