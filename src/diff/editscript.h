// ApplyEditScript: applies an edit script in the RCS output form of Diff to
// the old text, giving the new text.
//
// Script syntax: command lines "dL N" (delete N lines from old line L) and
// "aL N" (after old line L insert the N lines that follow the command, taken
// raw; the last of them may lack its LF when it is the last line of the new
// text).  Line numbers count from 1 and refer to the old text; commands come
// in increasing line order.  An empty script copies the old text.
//
// Damaged scripts are reported, never trusted: an unknown command or a
// malformed number (ScriptBadCommand), a command behind the cursor
// (ScriptOutOfOrder), a line beyond the old text (ScriptPastEnd), and added
// text cut short (ScriptShortText).  On error *out holds no partial result.
#pragma once

#include "support/error.h"
#include "support/strbuf.h"

void ApplyEditScript(const StrPtr& oldText, const StrPtr& script, StrBuf* out, Error* e);
