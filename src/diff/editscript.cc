/*
 * Rebuilds a new text from an old text and an RCS-style edit script in one pass over the script. A
 * cursor copies untouched old lines up to each command, skips deleted ones and appends added lines
 * verbatim from the script. The result is built locally and swapped into *out only after every
 * command succeeded.
 */
#include "diff/editscript.h"

#include <vector>

#include "diff/msgdiff.h"

namespace {

// Line starts of a text: starts[i] is where line i+1 begins; the last entry
// is the text's length.
std::vector<int> LineStarts(const StrPtr& t) {
  std::vector<int> v;
  v.push_back(0);
  for (int i = 0; i < t.Length(); i++)
    if (t[i] == '\n' && i + 1 < t.Length()) v.push_back(i + 1);
  // An empty text has no lines: starts is just {0}, so oldLines is 0.
  if (t.Length() == 0) v.clear();
  v.push_back(t.Length());
  return v;
}

// Parses "<digits> <digits>" into two numbers; false when malformed.
bool ParseNumbers(const char* p, const char* end, long long* l, long long* n) {
  long long* outs[2] = {l, n};
  for (int k = 0; k < 2; k++) {
    if (k == 1) {
      if (p >= end || *p != ' ') return false;
      p++;
    }
    if (p >= end || *p < '0' || *p > '9') return false;
    long long v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      if (v > 0x7fffffff) return false;
    }
    *outs[k] = v;
  }
  return p == end;
}

}  // namespace

void ApplyEditScript(const StrPtr& oldText, const StrPtr& script, StrBuf* out, Error* e) {
  std::vector<int> starts = LineStarts(oldText);
  const long long oldLines = (long long)starts.size() - 1;
  StrBuf result;
  long long cursor = 1;  // next old line to copy
  auto copyTo = [&](long long line) {  // copy old lines cursor..line-1
    if (line > cursor)
      result.Append(oldText.Text() + starts[cursor - 1], starts[line - 1] - starts[cursor - 1]);
    cursor = line;
  };

  const char* p = script.Text();
  const char* end = p + script.Length();
  int command = 0;
  while (p < end) {
    command++;
    const char* nl = p;
    while (nl < end && *nl != '\n') nl++;
    StrBuf text;
    text.Set(p, (int)(nl - p));
    long long l = 0, n = 0;
    char op = *p;
    if ((op != 'a' && op != 'd') || !ParseNumbers(p + 1, nl, &l, &n)) {
      e->Set(MsgDiff::ScriptBadCommand) << text;
      return;
    }
    p = nl < end ? nl + 1 : end;
    if (op == 'd') {
      if (l < cursor) { e->Set(MsgDiff::ScriptOutOfOrder) << text; return; }
      // For d2 3 on a four-line text, 2 + 3 - 1 = 5 exceeds 4 and is rejected.
      if (n < 1 || l + n - 1 > oldLines) { e->Set(MsgDiff::ScriptPastEnd) << text; return; }
      copyTo(l);
      cursor = l + n;
    } else {
      if (l + 1 < cursor) { e->Set(MsgDiff::ScriptOutOfOrder) << text; return; }
      if (l > oldLines) { e->Set(MsgDiff::ScriptPastEnd) << text; return; }
      copyTo(l + 1);
      for (long long i = 0; i < n; i++) {
        if (p >= end) { e->Set(MsgDiff::ScriptShortText) << text; return; }
        const char* q = p;
        while (q < end && *q != '\n') q++;
        if (q < end) q++;
        result.Append(p, (int)(q - p));
        p = q;
      }
    }
  }
  copyTo(oldLines + 1);
  out->Swap(result);
}
