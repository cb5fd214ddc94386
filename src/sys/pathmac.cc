#include <cstring>

#include "sys/pathsys.h"

namespace {

bool FoldedPrefix(const StrPtr& s, const StrPtr& prefix) {
  if (s.Length() < prefix.Length()) return false;
  for (int i = 0; i < prefix.Length(); i++)
    if (StrPtr::FoldChar((unsigned char)s[i]) != StrPtr::FoldChar((unsigned char)prefix[i]))
      return false;
  return true;
}

}  // namespace

void PathMAC::JoinCanonical(const StrPtr& root, const StrPtr& canonical) {
  StrBuf::Set(root);
  if (root.IsEmpty() || root[root.Length() - 1] != ':') Append(":");
  for (int i = 0; i < canonical.Length(); i++) Append(canonical[i] == '/' ? ':' : canonical[i]);
}

// A local name with a ':' that does not lead is a full path ("Disk:f");
// otherwise it is relative to the root, and each extra leading ':' after
// the first goes up one folder.
void PathMAC::JoinLocal(const StrPtr& root, const StrPtr& local) {
  const char* p = local.Text();
  const char* colon = std::strchr(p, ':');
  if (colon && colon != p) {
    StrBuf::Set(local);
    return;
  }
  StrBuf::Set(root);
  if (*p == ':') p++;
  while (*p == ':') {
    ToParentDir();
    p++;
  }
  if (*p && Length() > 0 && Text()[Length() - 1] != ':') Append(":");
  Append(p);
}

bool PathMAC::StripRoot(const StrPtr& root, StrBuf* target) {
  int n = root.Length();
  if (!FoldedPrefix(*this, root)) return false;
  const char* rest = Text() + n;
  if (!(n > 0 && root[n - 1] == ':')) {
    if (*rest == ':')
      rest++;
    else if (*rest)
      return false;
  }
  if (*rest) {
    if (*rest != ':') target->Append("/");
    for (; *rest; rest++) target->Append(*rest == ':' ? '/' : *rest);
  }
  return true;
}

bool PathMAC::ToParentDir(StrBuf* last) {
  int end = Length();
  if (end > 1 && Text()[end - 1] == ':') end--;
  int start = end;
  while (start > 0 && Text()[start - 1] != ':') start--;
  if (start == 0 || start == end) return false;  // the volume name stays
  if (last) last->Set(Text() + start, end - start);
  // Keep the ':' after a volume name ("Disk:"), drop it otherwise.
  int cut = start;
  bool volume = true;
  for (int i = 0; i < start - 1; i++)
    if (Text()[i] == ':') volume = false;
  if (!volume) cut--;
  SetLength(cut);
  return true;
}
