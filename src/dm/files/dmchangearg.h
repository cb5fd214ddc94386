// DmParseChangeArg: the changelist a "-c" option names.
//
// "default" is the workspace's default changelist (0); otherwise the text
// must be a decimal number above 0 (digits only).  Anything else names no
// changelist: "Change %change% unknown." in *e, false.  Whether the
// changelist exists, and whose it is, is for the caller to check.
#pragma once

#include "support/error.h"
#include "support/strptr.h"

bool DmParseChangeArg(const StrPtr& text, long long* change, Error* e);
